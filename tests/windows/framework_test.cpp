// The framework: text boundary, string table, message routing, the default
// handling and the main-window link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dialog_harness.h"
#include "framework/application.h"
#include "framework/dialog.h"
#include "framework/resources.h"
#include "framework/text.h"
#include "test_resources.h"
#include "ui/resource.h"

namespace vesk {
namespace {

using testing::RunModal;

// "Vesk のﾊﾞｰｼﾞｮﾝ情報(&A)..." in code page 932.
const std::string ABOUT_ITEM_CP932 =
    "Vesk \x82\xCC\xCA\xDE\xB0\xBC\xDE\xAE\xDD\x8F\xEE\x95\xF1(&A)...";

TEST(TextBoundary, RunsInTheExpectedCodePage) {
    // The test command runs these tests again in a non-Japanese code page.
    const char* expected = std::getenv("VESK_EXPECT_ACP");
    // Without the variable the run must be in code page 932, so a wrongly set up environment fails
    // here by name.
    EXPECT_EQ(GetACP(), expected ? UINT(std::atoi(expected)) : 932u);
}

TEST(TextBoundary, ConvertsCodePage932BothWays) {
    // Five bytes become three characters: the digit is one byte, each kanji a lead byte and a
    // trail byte.
    EXPECT_EQ(fw::WidenText("1\x89\xF1\x96\xDA"), L"1回目");
    EXPECT_EQ(fw::WidenText(ABOUT_ITEM_CP932), L"Vesk のﾊﾞｰｼﾞｮﾝ情報(&A)...");
    EXPECT_EQ(fw::NarrowText(L"Vesk のﾊﾞｰｼﾞｮﾝ情報(&A)..."), ABOUT_ITEM_CP932);
    EXPECT_EQ(fw::WidenText(""), L"");
    EXPECT_EQ(fw::NarrowText(L""), "");
}

TEST(TextBoundary, LoadsStringTableEntriesAsCodePage932) {
    struct Case {
        UINT id;
        bool found;
        std::string text;
    };
    // Windows stores string tables in blocks of 16: id / 16 + 1 names the block and id % 16 the
    // entry. Entries 0 and 15 are the two ends, where a lookup that is off by one would show. An
    // entry that is present but empty counts as not found, just like a missing one.
    const Case cases[] = {
        {IDS_ABOUTBOX, true, ABOUT_ITEM_CP932},
        {IDS_TEST_FIRST, true, "first of its block"},  // entry 0
        {IDS_TEST_LAST, true, "last of its block"},    // entry 15
        {IDS_TEST_KANA, true, "\xC3\xBD\xC4\x89\xF1\x96\xDA"},
        {IDS_TEST_EMPTY, false, ""},
        {IDS_TEST_MISSING, false, ""},   // block present, entry absent
        {IDS_TEST_NO_BLOCK, false, ""},  // no block at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        fw::NarrowString text;
        // The return value and the text are checked apart: a failed load must also leave the
        // string empty.
        EXPECT_EQ(text.Load(c.id), c.found);
        EXPECT_EQ(std::string(text.View()), c.text);
        EXPECT_EQ(text.empty(), c.text.empty());
    }
}

TEST(TextBoundary, SetsWindowTextAndMenuItemsFromCodePage932) {
    fw::Dialog dialog(IDD_TEST_ROUTING);
    std::wstring title, item;
    RunModal(dialog, [&](HWND window) {
        dialog.SetText("7\x89\xF1\x96\xDA");
        title = testing::WindowText(window);
        HMENU popup = CreatePopupMenu();
        fw::Menu menu(popup);
        EXPECT_TRUE(menu.Append(MF_SEPARATOR));
        EXPECT_TRUE(menu.Append(MF_STRING, 0x10, ABOUT_ITEM_CP932.c_str()));
        wchar_t text[64] = {};
        // Read back through the wide API, so the check does not depend on the framework's own
        // conversion back to bytes.
        GetMenuStringW(popup, 0x10, text, 64, MF_BYCOMMAND);
        item = text;
        EXPECT_TRUE(GetMenuState(popup, 0, MF_BYPOSITION) & MF_SEPARATOR);
        // The popup is attached to no window, so no window's destruction would free it.
        DestroyMenu(popup);
        EndDialog(window, IDOK);
    });
    EXPECT_EQ(title, L"7回目");
    EXPECT_EQ(item, L"Vesk のﾊﾞｰｼﾞｮﾝ情報(&A)...");
}

TEST(ResourceModule, LooksInTheModuleItIsGiven) {
    // Vesk.exe, beside this program, holds string 101 but no test strings.
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring exe = path;
    // Keeps the directory with its last separator: for C:\t\a.exe that is at index 4, so five
    // characters stay. With no separator at all, npos + 1 wraps to 0 and only the bare file name
    // is left.
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"Vesk.exe";
    // As a data file the program is mapped for its resources only; none of its code runs.
    HMODULE vesk = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(vesk, nullptr);

    // Between here and the reset the lookups only gather results. The checks come later, so that
    // the module is set back to null before its handle is freed and later tests find their own
    // resources again.
    fw::SetResourceModule(vesk);
    fw::NarrowString about, test;
    const bool aboutFound = about.Load(IDS_ABOUTBOX);
    const bool testFound = test.Load(IDS_TEST_FIRST);
    // Type 5 is RT_DIALOG. The test dialog's template is not in Vesk.exe, so the search must give
    // null and not fall back to this program.
    const HMODULE dialogModule = fw::FindResourceModule(MAKEINTRESOURCEA(IDD_TEST_ROUTING), MAKEINTRESOURCEA(5));
    fw::SetResourceModule(nullptr);
    FreeLibrary(vesk);

    EXPECT_TRUE(aboutFound);
    EXPECT_EQ(std::string(about.View()), ABOUT_ITEM_CP932);
    EXPECT_FALSE(testFound);
    EXPECT_TRUE(test.empty());
    EXPECT_EQ(dialogModule, nullptr);
    // With the module set back to null, the same lookup finds the template in the running program.
    EXPECT_EQ(fw::FindResourceModule(MAKEINTRESOURCEA(IDD_TEST_ROUTING), MAKEINTRESOURCEA(5)),
              GetModuleHandleW(nullptr));
}

// A dialog with one handler of every kind, recording what reached it.
class RoutingDialog : public fw::Dialog {
public:
    RoutingDialog() : fw::Dialog(IDD_TEST_ROUTING) {}

    std::vector<std::string> calls;
    UINT sysCommand = 0;
    LPARAM sysParam = 0;
    // No client area has a negative size, so -1 means that no WM_SIZE has arrived.
    int cx = -1, cy = -1;
    int paints = 0;
    bool pumpInClose = false;

protected:
    void OnRange() { calls.push_back("range"); }
    void OnOKCommand() { calls.push_back("ok"); }
    void OnSysCommand(UINT id, LPARAM lParam) {
        calls.push_back("sys");
        sysCommand = id;
        sysParam = lParam;
    }
    void OnPaint() {
        ++paints;
        // The base handler validates the window; without it the update region would stay and
        // WM_PAINT would keep coming.
        fw::Dialog::OnPaint();
    }
    HCURSOR OnQueryDragIcon() {
        calls.push_back("drag");
        // Not a real cursor, only a value to recognise when it comes back from SendMessage.
        return reinterpret_cast<HCURSOR>(0x1234);
    }
    void OnClose() {
        calls.push_back("close");
        // A message dispatched inside a handler must not change what that
        // handler's Default() handles.
        if (pumpInClose) SendMessageW(Handle(), WM_APP, 0, 0);
        Default();
    }
    void OnSize(UINT, int width, int height) {
        cx = width;
        cy = height;
    }
    LRESULT OnApp(WPARAM wParam, LPARAM) {
        calls.push_back("app");
        // Doubled, so the answer can be neither the parameter passed through nor a default of 0.
        return LRESULT(wParam * 2);
    }

    const fw::MessageMap& GetMessageMap() const override { return messageMap; }

private:
    static const fw::MessageEntry messageEntries[];
    static const fw::MessageMap messageMap;
};

const fw::MessageEntry RoutingDialog::messageEntries[] = {
    fw::MapControlRange(BN_CLICKED, 1000, 1000, &RoutingDialog::OnRange),
    fw::MapSysCommand(&RoutingDialog::OnSysCommand),
    fw::MapPaint(&RoutingDialog::OnPaint),
    fw::MapQueryDragIcon(&RoutingDialog::OnQueryDragIcon),
    fw::MapClose(&RoutingDialog::OnClose),
    fw::MapSize(&RoutingDialog::OnSize),
    fw::MapMessage(WM_APP, &RoutingDialog::OnApp),
};
// The link to the base map is what lets WM_COMMAND with IDCANCEL, which has no entry above, still
// end the run.
const fw::MessageMap RoutingDialog::messageMap{&fw::Dialog::messageMap, messageEntries};

class HelpCountingApp : public fw::Application {
public:
    int helps = 0;
    void OnHelp() override { ++helps; }

protected:
    const fw::MessageMap& GetMessageMap() const override { return messageMap; }

private:
    static const fw::MessageEntry messageEntries[];
    static const fw::MessageMap messageMap;
};
// Names this class's OnHelp, so the count shows that the command reached this object through its
// map.
const fw::MessageEntry HelpCountingApp::messageEntries[] = {fw::MapCommand(fw::ID_HELP, &HelpCountingApp::OnHelp)};
const fw::MessageMap HelpCountingApp::messageMap{&fw::CommandTarget::messageMap, messageEntries};

TEST(MessageMap, RoutesEachMessageToItsHandler) {
    HelpCountingApp app;
    RoutingDialog dialog;
    std::vector<std::string> afterClicks;
    LRESULT dragResult = 0, appResult = 0;
    int helpsFromDialog = 0;
    int paintsFromUpdate = 0;
    RECT updateAfterPaint{1, 1, 1, 1};
    const INT_PTR result = RunModal(dialog, [&](HWND window) {
        // Forgets what reached the handlers while the window was coming up, so the lists below
        // hold only what this body sends.
        dialog.calls.clear();
        // The control range matches 1000 with BN_CLICKED only.
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(999, BN_CLICKED), 0);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), 0);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(1000, BN_DOUBLECLICKED), 0);
        // The three sends before this miss by id or by notification code; these two match, hence
        // exactly two "range" entries.
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED), 0);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED), 0);
        afterClicks = dialog.calls;
        dialog.calls.clear();

        SendMessageW(window, WM_SYSCOMMAND, 0x1234, 0x00560078);
        dragResult = SendMessageW(window, WM_QUERYDRAGICON, 0, 0);
        appResult = SendMessageW(window, WM_APP, 21, 0);
        // The width travels in the low word and the height in the high word, so swapped halves
        // would show as 123 by 321.
        SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(321, 123));
        // The base paint handling validates what was invalid.
        const int paintsBefore = dialog.paints;
        InvalidateRect(window, nullptr, TRUE);
        // UpdateWindow sends WM_PAINT directly, without the queue, so the count has already
        // changed when it returns.
        UpdateWindow(window);
        paintsFromUpdate = dialog.paints - paintsBefore;
        GetUpdateRect(window, &updateAfterPaint, FALSE);
        // Commands that no map of the dialog takes go to the application's.
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(fw::ID_HELP, 0), 0);
        helpsFromDialog = app.helps;

        // WM_CLOSE's default handling, reached through Default() after a
        // nested dispatch, clicks Cancel; the base map ends the run with it.
        dialog.pumpInClose = true;
        // Posted, so that this body returns to the modal loop before the close is handled.
        PostMessageW(window, WM_CLOSE, 0, 0);
    });

    EXPECT_EQ(afterClicks, (std::vector<std::string>{"range", "range"}));
    // The last "app" is the message sent from inside OnClose. Size and paint write to fields of
    // their own and so leave no entry here.
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"sys", "drag", "app", "close", "app"}));
    EXPECT_EQ(paintsFromUpdate, 1);
    EXPECT_TRUE(IsRectEmpty(&updateAfterPaint));
    EXPECT_EQ(dialog.sysCommand, 0x1234u);
    EXPECT_EQ(dialog.sysParam, 0x00560078);
    // A dialog procedure returns the answer to WM_QUERYDRAGICON directly, while that to WM_APP has
    // to go through DWLP_MSGRESULT; the two checks cover both ways.
    EXPECT_EQ(dragResult, 0x1234);
    EXPECT_EQ(appResult, 42);
    EXPECT_EQ(dialog.cx, 321);
    EXPECT_EQ(dialog.cy, 123);
    EXPECT_EQ(helpsFromDialog, 1);
    EXPECT_EQ(result, IDCANCEL);
}

// IDOK is in the base map (OnOK ends the run); an entry of a derived class
// for the same command takes it first.
class OkDialog : public RoutingDialog {
public:
    int oks = 0;

protected:
    void CountOk() { ++oks; }
    const fw::MessageMap& GetMessageMap() const override { return messageMap; }

private:
    static inline const fw::MessageEntry messageEntries[] = {fw::MapCommand(IDOK, &OkDialog::CountOk)};
    // Links straight to fw::Dialog's map and skips RoutingDialog's, so none of that class's
    // entries apply here.
    static inline const fw::MessageMap messageMap{&fw::Dialog::messageMap, messageEntries};
};

TEST(MessageMap, DerivedEntriesComeBeforeTheBaseMap) {
    OkDialog dialog;
    const INT_PTR result = RunModal(dialog, [&](HWND window) {
        // Sent twice: the second is counted as well only if the first did not end the run through
        // the base OnOK.
        SendMessageW(window, WM_COMMAND, IDOK, 0);
        SendMessageW(window, WM_COMMAND, IDOK, 0);
        // Has no entry in OkDialog, so it falls through to the base map and ends the run with
        // IDCANCEL.
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dialog.oks, 2);
    EXPECT_EQ(result, IDCANCEL);
}

TEST(Dialog, EndsWithTheResultOfOkOrCancelAndDropsTheMainWindowLink) {
    struct Case {
        int command;
        INT_PTR result;
    };
    for (const Case c : {Case{IDOK, IDOK}, Case{IDCANCEL, IDCANCEL}}) {
        fw::Application app;
        fw::Dialog dialog(IDD_TEST_ROUTING);
        app.SetMainWindow(&dialog);
        // Starts as a non-null value, so the null check below can pass only if the body ran and
        // asked for the owner.
        HWND owner = reinterpret_cast<HWND>(1);
        const INT_PTR result = RunModal(dialog, [&](HWND window) {
            owner = GetWindow(window, GW_OWNER);
            testing::PostClick(window, c.command);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(owner, nullptr);  // the main window owns no dialog of its own
        // Both links must be gone once DoModal returns: the application's pointer to the dialog
        // and the dialog's window handle.
        EXPECT_EQ(app.MainWindow(), nullptr);
        EXPECT_EQ(dialog.Handle(), nullptr);
    }
}

TEST(Dialog, WithoutAParentIsOwnedByTheMainWindow) {
    fw::Application app;
    fw::Dialog main(IDD_TEST_ROUTING);
    app.SetMainWindow(&main);
    HWND mainWindow = nullptr, owner = nullptr;
    BOOL mainEnabled = TRUE;
    RunModal(main, [&](HWND window) {
        mainWindow = window;
        fw::Dialog second(IDD_TEST_ROUTING);
        // A second modal loop inside the first one's body. The outer run's watchdog is a thread
        // timer too, so it would also fire from this inner loop.
        RunModal(second, [&](HWND secondWindow) {
            owner = GetWindow(secondWindow, GW_OWNER);
            // Read while the second dialog is up, since the owner is disabled only for the length
            // of the modal run.
            mainEnabled = IsWindowEnabled(window);
            EndDialog(secondWindow, IDOK);
        });
        EndDialog(window, IDOK);
    });
    EXPECT_EQ(owner, mainWindow);
    EXPECT_FALSE(mainEnabled);
}

void PostKeyDown(HWND dialog, WPARAM key, bool repeat) {
    // Scan code and count as a keyboard gives them; bit 30: the key was down already.
    const LPARAM scan = key == VK_RETURN ? 0x1C : 0x01;
    PostMessageW(GetDlgItem(dialog, IDOK), WM_KEYDOWN, key, scan << 16 | 1 | (repeat ? LPARAM(1) << 30 : 0));
}

// Enter or Escape held on a box owned by the main window: the press ends the
// box, and the repeats that follow reach the main window once it is active
// again. They must not press its buttons (ending the program); a new press does.
TEST(Dialog, AHeldEnterOrEscapeActsOnceNotAgainOnTheOwner) {
    struct Case {
        WPARAM held, pressed;
        INT_PTR result;
    };
    for (const Case c : {Case{VK_RETURN, VK_ESCAPE, IDCANCEL}, Case{VK_ESCAPE, VK_RETURN, IDOK}}) {
        SCOPED_TRACE(c.held == VK_RETURN ? "Enter held" : "Escape held");
        fw::Application app;
        fw::Dialog main(IDD_TEST_ROUTING);
        app.SetMainWindow(&main);
        INT_PTR boxResult = 0;
        const INT_PTR result = RunModal(main, [&](HWND window) {
            fw::Dialog box(IDD_TEST_ROUTING);
            boxResult = RunModal(box, [&](HWND boxWindow) { PostKeyDown(boxWindow, c.held, false); });
            PostKeyDown(window, c.held, true);
            PostKeyDown(window, c.held, true);
            PostKeyDown(window, c.pressed, false);
        });
        EXPECT_EQ(boxResult, c.held == VK_RETURN ? IDOK : IDCANCEL);
        EXPECT_EQ(result, c.result);
    }
}

// A key-down that only looks like a repeat, because the release of an
// earlier press was lost, comes long after it and is a press.
TEST(Dialog, AKeyDownLongAfterTheLastOneCountsThoughFlaggedAsARepeat) {
    fw::Dialog dialog(IDD_TEST_ROUTING);
    EXPECT_EQ(RunModal(dialog, [](HWND window) { PostKeyDown(window, VK_ESCAPE, false); }), IDCANCEL);
    fw::Dialog next(IDD_TEST_ROUTING);
    const INT_PTR result = RunModal(next, [](HWND window) {
        Sleep(1600);  // a posted message carries the time it was posted at
        PostKeyDown(window, VK_ESCAPE, true);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST(Dialog, FailsWithoutItsTemplate) {
    fw::Dialog dialog(4321);
    // Called without RunModal, as no window comes up whose loop could run a body; -1 is the
    // failure result.
    EXPECT_EQ(dialog.DoModal(), -1);
}

TEST(Application, StartUpEndsWithStatusZeroWhenInitInstanceReturnsFalse) {
    struct CountingApp : fw::Application {
        int starts = 0;
        BOOL InitInstance() override {
            ++starts;
            return FALSE;
        }
    } app;
    // Constructing the object is enough to make it the current application, the one that
    // RunApplication starts.
    EXPECT_EQ(fw::Application::Current(), &app);
    // InitInstance returning FALSE means there is nothing left to run: the call comes back with 0
    // instead of waiting in a message loop.
    EXPECT_EQ(fw::RunApplication(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW), 0);
    EXPECT_EQ(app.starts, 1);
}

}  // namespace
}  // namespace vesk
