// Resources: finding the module that holds a resource, and a narrow string
// loaded from the string table.
//
// The program's resources live in one module, the executable, unless a host
// (a test, say) names another with SetResourceModule. NarrowString holds
// code-page-932 text; Load fills it from a string-table entry, which is stored
// as UTF-16 and narrowed with code page 932. Nothing here is overridden.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vesk::fw {

// The module searched for resources; the executable unless set.
HMODULE ResourceModule();
// Names the module to search; nullptr returns to the executable.
void SetResourceModule(HMODULE module);

// The module that holds resource `name` of `type` (in any language), or
// nullptr if none does.
HMODULE FindResourceModule(LPCSTR name, LPCSTR type);

class NarrowString {
public:
    NarrowString() = default;

    // Loads string `id` of the string table: the block of strings
    // id / 16 * 16 .. + 15 is resource number id / 16 + 1 of type RT_STRING,
    // and entry id % 16 of it, each entry being a 16-bit count of UTF-16 units
    // followed by the units. Leaves the string empty, and returns false, when
    // no module holds the block, the entry is missing or the entry is empty.
    bool Load(UINT id);

    const char* c_str() const { return text_.c_str(); }
    std::string_view View() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

}  // namespace vesk::fw
