#include "framework/dialog.h"

#include "framework/application.h"
#include "framework/resources.h"

namespace vesk::fw {

const MessageEntry Dialog::messageEntries[] = {
    MapCommand(IDOK, &Dialog::OnOK),
    MapCommand(IDCANCEL, &Dialog::OnCancel),
};

const MessageMap Dialog::messageMap{&CommandTarget::messageMap, messageEntries};

const MessageMap& Dialog::GetMessageMap() const { return messageMap; }

Dialog::Dialog(UINT templateId, Window* parent) : templateId_(templateId), parent_(parent) {}

INT_PTR Dialog::DoModal() {
    HWND owner = nullptr;
    if (parent_ != nullptr) {
        owner = parent_->Handle();
    } else if (Application* app = Application::Current(); app != nullptr && app->MainWindow() != this &&
                                                           app->MainWindow() != nullptr) {
        owner = app->MainWindow()->Handle();
    }
    HMODULE module = FindResourceModule(MAKEINTRESOURCEA(templateId_), MAKEINTRESOURCEA(5));  // RT_DIALOG
    if (module == nullptr) return -1;
    return DialogBoxParamW(module, MAKEINTRESOURCEW(templateId_), owner, &DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

BOOL Dialog::OnInitDialog() { return TRUE; }

void Dialog::OnOK() { EndDialog(IDOK); }

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::EndDialog(INT_PTR result) {
    ::EndDialog(Handle(), result);
    // A close can arrive while the system menu's menu mode is on (one Escape
    // closes its popup but not the mode), dispatched by the menu's own loop.
    // That loop would go on waiting for keys to the hidden window, and the
    // modal run would never get control back: end it too.
    ::EndMenu();
}

// The dialog manager's own procedure calls this for every message. Only
// WM_INITDIALOG is taken here, to attach the object; from then on messages
// reach the object through Window's procedure, which passes what it does not
// take back to the dialog manager, which calls this again and gets FALSE.
INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG) return FALSE;
    auto* self = reinterpret_cast<Dialog*>(lParam);
    self->Attach(hwnd);
    return self->OnInitDialog();
}

}  // namespace vesk::fw
