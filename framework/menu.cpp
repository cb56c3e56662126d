/*
 * Adds and checks menu items, widening code-page-932 text before the wide Win32 call.
 */
#include "framework/menu.h"

#include <string>

#include "framework/text.h"

namespace vesk::fw {

bool Menu::Append(UINT flags, UINT_PTR id, const char* text) {
    if (menu_ == nullptr) return false;
    if (text == nullptr) return AppendMenuW(menu_, flags, id, nullptr) != FALSE;
    const std::wstring wide = WidenText(text);
    return AppendMenuW(menu_, flags, id, wide.c_str()) != FALSE;
}

bool Menu::Check(UINT id, bool checked) {
    if (menu_ == nullptr) return false;
    // CheckMenuItem returns the item's previous state, or -1 if there is no such item, so a
    // previous state of unchecked (0) still counts as success.
    return CheckMenuItem(menu_, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED)) != DWORD(-1);
}

}  // namespace vesk::fw
