// Dialog: a window built from a dialog template and run modally.
//
// DoModal creates the window from the template in the resource module, owned
// by the given parent or, without one, by the application's main window;
// calls OnInitDialog before the window is first shown; and runs the dialog
// manager's modal loop (which disables the owner and handles the dialog
// keys) until EndDialog is called and control is back in that loop. It
// returns the value given to EndDialog, or -1 if the window could not be made.
//
// A user derives from Dialog, adds a message map for its own messages and may
// override OnInitDialog (call the base first), OnOK and OnCancel. The base map
// sends the IDOK and IDCANCEL commands, whether from buttons or from the
// Enter and Escape keys, to OnOK and OnCancel, which end the modal run with
// that result. Only a press of either key counts, never its auto-repeat: a
// held Enter that closes one box must not press the next one's button.
#pragma once

#include <windows.h>

#include "framework/window.h"

namespace vesk::fw {

class Dialog : public Window {
public:
    explicit Dialog(UINT templateId, Window* parent = nullptr);

    INT_PTR DoModal();

    static const MessageMap messageMap;

protected:
    // The default initialisation; returns TRUE, so that the dialog manager
    // gives the focus to the first control that takes it.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    // Ends the modal run with `result` once control is back in its loop.
    void EndDialog(INT_PTR result);

    const MessageMap& GetMessageMap() const override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static const MessageEntry messageEntries[];

    UINT templateId_;
    Window* parent_;
};

}  // namespace vesk::fw
