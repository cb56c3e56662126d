/*
 * Connects a window handle to its C++ object: the pointer sits in the window's user data, and the
 * replaced procedure looks it up, tries the object's map, then the application's for commands, and
 * last the earlier procedure.
 */
#include "framework/window.h"

#include "framework/application.h"
#include "framework/text.h"

namespace vesk::fw {

void Window::SetText(const char* text) {
    SetWindowTextW(hwnd_, WidenText(text ? text : "").c_str());
}

Menu Window::GetSystemMenu(bool revert) const {
    return Menu(::GetSystemMenu(hwnd_, revert ? TRUE : FALSE));
}

LRESULT Window::Default() {
    return CallWindowProcW(previousProc_, hwnd_, current_.message, current_.wParam, current_.lParam);
}

void Window::OnPaint() {
    if (current_.message == WM_PAINT) Default();
}

void Window::Attach(HWND hwnd) {
    hwnd_ = hwnd;
    // The pointer must be stored before the procedure is swapped, since WindowProc uses it without
    // a null test.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    previousProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc)));
}

void Window::Detach() {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    Application* app = Application::Current();
    if (app != nullptr && app->MainWindow() == this) app->SetMainWindow(nullptr);
}

LRESULT CALLBACK Window::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Saved on the stack so that after a nested message returns, Default() in the outer handler
    // still forwards the outer message.
    const CurrentMessage outer = self->current_;
    self->current_ = {message, wParam, lParam};

    LRESULT result = 0;
    bool handled = self->Dispatch(message, wParam, lParam, result);
    if (!handled && message == WM_COMMAND) {
        if (Application* app = Application::Current()) handled = app->Dispatch(message, wParam, lParam, result);
    }
    if (!handled) result = CallWindowProcW(self->previousProc_, hwnd, message, wParam, lParam);

    self->current_ = outer;
    // WM_NCDESTROY is the last message a window gets; detaching waits until its handling is over
    // because handlers and Default() still need the handle.
    if (message == WM_NCDESTROY) self->Detach();
    return result;
}

}  // namespace vesk::fw
