// Window: a C++ object attached to a Win32 window, whose messages go through
// the object's message map.
//
// Attaching replaces the window's procedure with the framework's; a message
// that the map does not take, and any handler that calls Default(), goes on
// to the procedure that was there before (for a dialog, the dialog manager's).
// Commands that no map of the window takes are offered to the application
// object's map. A user derives from Window (usually through Dialog), adds
// handlers to a message map and calls Default() where the system's own
// handling should follow. The object detaches itself when the window is
// destroyed; it never destroys the window.
#pragma once

#include <windows.h>

#include "framework/menu.h"
#include "framework/message_map.h"

namespace vesk::fw {

class Window : public CommandTarget {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Handle() const { return hwnd_; }

    // Sets the window's text (a title, for a top-level window) from
    // code-page-932 text.
    void SetText(const char* text);

    // The window's system menu; with revert false, the window's own copy,
    // which may be changed. Empty if the window has none.
    Menu GetSystemMenu(bool revert) const;

protected:
    // The default handling of the message being dispatched to this window.
    LRESULT Default();

    // The default paint handling. While a WM_PAINT is dispatched it ends the
    // paint cycle the usual way: the invalid part of the client area is erased
    // to the background and validated. Called at any other time it does nothing.
    void OnPaint();

    // Makes this object the window's; its messages now go through the map.
    void Attach(HWND hwnd);

private:
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void Detach();

    HWND hwnd_ = nullptr;
    WNDPROC previousProc_ = nullptr;
    // Handlers nest (a handler may pump messages), so the message that Default
    // refers to is saved and restored around each dispatch.
    CurrentMessage current_{WM_NULL, 0, 0};
};

}  // namespace vesk::fw
