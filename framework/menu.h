// Menu: a wrapper of a menu handle that it does not own.
//
// It exists to add items with the program's own code-page-932 texts, which
// it hands to Win32 as UTF-16. Nothing is overridden; an empty Menu (no
// handle) tests false and its calls do nothing.
#pragma once

#include <windows.h>

namespace vesk::fw {

class Menu {
public:
    explicit Menu(HMENU menu = nullptr) : menu_(menu) {}

    HMENU Handle() const { return menu_; }
    explicit operator bool() const { return menu_ != nullptr; }

    // Appends an item after the last one. `text` is code-page-932 text, or
    // nullptr for items that have none (MF_SEPARATOR).
    bool Append(UINT flags, UINT_PTR id = 0, const char* text = nullptr);

    // Puts a check mark beside the item of command `id`, or takes it away.
    bool Check(UINT id, bool checked);

private:
    HMENU menu_;
};

}  // namespace vesk::fw
