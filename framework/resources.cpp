/*
 * Picks the module to search for resources and decodes string-table entries by hand from the raw
 * block, narrowing the UTF-16 found there.
 */
#include "framework/resources.h"

#include "framework/text.h"

namespace vesk::fw {
namespace {

HMODULE resourceModule = nullptr;

}  // namespace

HMODULE ResourceModule() { return resourceModule != nullptr ? resourceModule : GetModuleHandleW(nullptr); }

void SetResourceModule(HMODULE module) { resourceModule = module; }

HMODULE FindResourceModule(LPCSTR name, LPCSTR type) {
    HMODULE module = ResourceModule();
    return FindResourceA(module, name, type) != nullptr ? module : nullptr;
}

bool NarrowString::Load(UINT id) {
    // Cleared first, so that every failing return below leaves the string empty instead of holding
    // an earlier load.
    text_.clear();
    // Strings are stored in blocks of 16 numbered from 1: id 35 is in block 35 / 16 + 1 = 3, at
    // entry 35 % 16 = 3.
    LPCSTR block = MAKEINTRESOURCEA(id / 16 + 1);
    LPCSTR type = MAKEINTRESOURCEA(6);  // RT_STRING
    HMODULE module = FindResourceModule(block, type);
    if (module == nullptr) return false;
    HRSRC found = FindResourceA(module, block, type);
    if (found == nullptr) return false;
    HGLOBAL loaded = LoadResource(module, found);
    const auto* units = static_cast<const WCHAR*>(LockResource(loaded));
    if (units == nullptr) return false;

    // Walk to the entry without leaving the block: a truncated block reads as
    // missing entries, not as memory beyond it.
    const WCHAR* end = units + SizeofResource(module, found) / sizeof(WCHAR);
    const WCHAR* entry = units;
    for (UINT i = 0; i < id % 16; ++i) {
        if (entry >= end) return false;
        // Steps over the count and its units; a missing entry is a lone zero count, so it advances
        // by one.
        entry += 1 + *entry;
    }
    if (entry >= end || *entry == 0 || entry + 1 + *entry > end) return false;

    text_ = NarrowText(std::wstring_view(entry + 1, *entry));
    return !text_.empty();
}

}  // namespace vesk::fw
