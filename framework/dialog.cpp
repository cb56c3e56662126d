#include "framework/dialog.h"

#include "framework/application.h"
#include "framework/resources.h"

namespace vesk::fw {
namespace {

// A held Enter or Escape repeats. Its press has done its work, perhaps ended
// the box it was pressed in; a repeat must not go on to press the button of
// the dialog that is active next (the owner's OK, which may end the program).
// The dialog manager acts on key-downs, so a repeat (the key already down,
// bit 30) is taken from it here, before it sees it, when it follows a
// key-down of that key within a keyboard's reach: Windows' longest delay
// before repeating is 1 s. A press whose key only seems down, because the
// release of an earlier one was lost, comes later and still counts.
constexpr DWORD REPEAT_REACH_MS = 1500;

struct KeyDown {
    WPARAM key = 0;
    DWORD at = 0;
};
thread_local KeyDown lastKeyDown;
// One filter a thread, however deep the dialogs nest.
thread_local HHOOK keyFilter = nullptr;
thread_local int modalDepth = 0;

LRESULT CALLBACK DropRepeatedDialogKeys(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const MSG*>(lParam);
    if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN &&
        (message->wParam == VK_RETURN || message->wParam == VK_ESCAPE)) {
        const bool repeat = (message->lParam & (LPARAM(1) << 30)) != 0;
        const bool follows = lastKeyDown.key == message->wParam && message->time - lastKeyDown.at <= REPEAT_REACH_MS;
        lastKeyDown = {message->wParam, message->time};
        if (repeat && follows) return TRUE;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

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
    if (modalDepth++ == 0)
        keyFilter = SetWindowsHookExW(WH_MSGFILTER, &DropRepeatedDialogKeys, nullptr, GetCurrentThreadId());
    const INT_PTR result =
        DialogBoxParamW(module, MAKEINTRESOURCEW(templateId_), owner, &DialogProc, reinterpret_cast<LPARAM>(this));
    if (--modalDepth == 0 && keyFilter != nullptr) {
        UnhookWindowsHookEx(keyFilter);
        keyFilter = nullptr;
    }
    return result;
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
