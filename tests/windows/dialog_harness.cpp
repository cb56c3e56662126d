/*
 * Runs test code inside a dialog's modal loop by means of thread timers. Each queued callable sits
 * in `pending` under its timer id until `RunPending` takes it out or `Cancel` drops it. `RunModal`
 * queues the body and a watchdog before it enters `DoModal`, whose message loop then dispatches
 * both. The map has no lock, so queue and run everything on one thread.
 */
#include "dialog_harness.h"

#include <map>

namespace vesk::testing {
namespace {

std::map<UINT_PTR, std::function<void()>> pending;

void CALLBACK RunPending(HWND, UINT, UINT_PTR id, DWORD) {
    // Windows timers repeat, so this one is killed before a body that may pump messages itself.
    KillTimer(nullptr, id);
    auto found = pending.find(id);
    // KillTimer leaves an already posted WM_TIMER in the queue; a tick arriving after `Cancel`
    // ends here.
    if (found == pending.end()) return;
    // Moved out and erased before the call, since the body may change `pending` through `After`,
    // or run a nested `RunModal`.
    std::function<void()> body = std::move(found->second);
    pending.erase(found);
    body();
}

UINT_PTR After(UINT ms, std::function<void()> body) {
    // Without a window, SetTimer ignores the id passed and returns a new one, which becomes the
    // key.
    const UINT_PTR id = SetTimer(nullptr, 0, ms, &RunPending);
    pending[id] = std::move(body);
    return id;
}

void Cancel(UINT_PTR id) {
    KillTimer(nullptr, id);
    pending.erase(id);
}

}  // namespace

void RunSoon(std::function<void()> body) { After(0, std::move(body)); }

namespace {

void PollActive(HWND window, DWORD deadline, std::function<void()> body) {
    if (GetActiveWindow() == window || GetTickCount() > deadline) {
        body();
        return;
    }
    // Captures by value, because this frame is gone when the next check runs 20 ms later.
    After(20, [=] { PollActive(window, deadline, body); });
}

}  // namespace

void RunWhenActive(HWND window, std::function<void()> body) {
    PollActive(window, GetTickCount() + 5000, std::move(body));
}

INT_PTR RunModal(fw::Dialog& dialog, std::function<void(HWND)> body, UINT watchdogMs) {
    // Thread timers come after paint messages, so the window is up by then.
    const UINT_PTR start = After(0, [&dialog, body = std::move(body)] { body(dialog.Handle()); });
    const UINT_PTR watchdog = After(watchdogMs, [&dialog] {
        // Cancel first, which also stops a render loop that would never end.
        if (dialog.Handle() != nullptr) SendMessageW(dialog.Handle(), WM_COMMAND, IDCANCEL, 0);
        // Comes after the Cancel command so that the run reports the watchdog's value, not
        // IDCANCEL.
        if (dialog.Handle() != nullptr) EndDialog(dialog.Handle(), WATCHDOG_RESULT);
    });
    const INT_PTR result = dialog.DoModal();
    // Both callables refer to `dialog`, so neither may outlive this call, even if `DoModal` fails
    // before running a loop.
    Cancel(start);
    Cancel(watchdog);
    return result;
}

bool SetClientSize(HWND window, int w, int h) {
    RECT rect{0, 0, w, h};
    AdjustWindowRectEx(&rect, DWORD(GetWindowLongW(window, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongW(window, GWL_EXSTYLE)));
    // The adjusted left and top go negative: with 8-pixel side borders, w = 300 gives -8 to 308, a
    // width of 316.
    SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(window, &client);
    return client.right == w && client.bottom == h;
}

std::wstring WindowText(HWND window) {
    // Longer text is cut to 255 characters plus the terminator.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

void PostClick(HWND dialog, int controlId) {
    // Posted, not sent, so the caller returns to the message loop before the click is handled.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(controlId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, controlId)));
}

}  // namespace vesk::testing
