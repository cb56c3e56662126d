// Driving a modal dialog from a test: code that runs inside its modal loop
// once the window is up, a watchdog that ends a run that never ends, and
// small window helpers.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "framework/dialog.h"

namespace vesk::testing {

// What DoModal returns when the watchdog had to end the run.
inline constexpr INT_PTR WATCHDOG_RESULT = 0x7E57;

// Runs dialog.DoModal(); `body` is called from the dialog's modal loop after
// the window has been shown and painted, with the dialog's window. The body
// (or what it sets going) ends the run; if nothing does within watchdogMs the
// watchdog ends it with WATCHDOG_RESULT.
INT_PTR RunModal(fw::Dialog& dialog, std::function<void(HWND)> body, UINT watchdogMs = 20000);

// Runs `body` once from the message loop that is running now.
void RunSoon(std::function<void()> body);

// Runs `body` from the message loop once `window` is the active window, or
// after 5 s if it never becomes one: the window manager activates a new
// window a little after it is shown.
void RunWhenActive(HWND window, std::function<void()> body);

// Resizes the window so that its client area is w x h; false if the system
// gave another size.
bool SetClientSize(HWND window, int w, int h);

std::wstring WindowText(HWND window);

void PostClick(HWND dialog, int controlId);

}  // namespace vesk::testing
