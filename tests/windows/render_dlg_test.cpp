// The render dialog: its render loop, pump and paint, the system menu and
// the About box, and the application's start-up, driven inside real modal
// runs under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialog_harness.h"
#include "tests/test_support.h"
#include "platform/clock.h"
#include "render/engine.h"
#include "scene/scene.h"
#include "startup/startup.h"
#include "ui/render_app.h"
#include "ui/render_dlg.h"
#include "ui/resource.h"

namespace vesk {
namespace {

using testing::PostClick;
using testing::RunModal;
using testing::RunSoon;
using testing::RunWhenActive;
using testing::SetClientSize;
using testing::WindowText;

// An engine that records what the dialog asks of it: 's' StartRender,
// 't' RenderStep, 'p' DisplayPixels from the loop's own paint, 'w' from a
// WM_PAINT. onStep runs inside each RenderStep, with its number.
namespace fake {

std::string log;
int steps = 0;
std::function<void(int)> onStep;
std::int32_t pass = 0;
std::vector<std::uint8_t> image(IMAGE_SIZE * IMAGE_SIZE * 4);
bool inPaintMessage = false;
HWND dialog = nullptr;

void Start() { log += 's'; }
std::int32_t Step() {
    log += 't';
    ++steps;
    // A loop that does not stop would run until the watchdog; stop it sooner.
    if (steps == 1000) PostClick(dialog, IDCANCEL);
    if (onStep) onStep(steps);
    return -1;
}
std::int32_t Pass() { return pass; }
const std::uint8_t* Pixels() {
    log += inPaintMessage ? 'w' : 'p';
    return image.data();
}
const RenderEngineCalls calls{Start, Step, Pass, Pixels};

// As before the first run.
void Reset() {
    log.clear();
    steps = 0;
    onStep = nullptr;
    pass = 0;
}

// The log without paints that the system asked for.
std::string LoopLog() {
    std::string loop = log;
    std::erase(loop, 'w');
    return loop;
}

}  // namespace fake

// The render dialog with its protected parts in reach, and a record of the
// messages the tests look at.
class TestRenderDlg : public CRenderDlg {
public:
    using CRenderDlg::OnPaint;
    HICON Icon() const { return m_hIcon; }
    int Depth() const { return m_renderDepth; }

    std::wstring titleAtEnd;
    int iconErases = 0;
    HDC iconEraseDc = nullptr;
    int maxDepth = 0;
    int erases = 0;
    RECT erased{};  // the clip box of the last WM_ERASEBKGND

protected:
    void OnOK() override {
        titleAtEnd = WindowText(Handle());
        CRenderDlg::OnOK();
    }
    void OnCancel() override {
        titleAtEnd = WindowText(Handle());
        CRenderDlg::OnCancel();
    }
    void OnPaintMessage() {
        fake::inPaintMessage = true;
        CRenderDlg::OnPaint();
        fake::inPaintMessage = false;
    }
    LRESULT OnIconEraseBackground(WPARAM wParam, LPARAM) {
        ++iconErases;
        iconEraseDc = reinterpret_cast<HDC>(wParam);
        return Default();
    }
    LRESULT OnEraseBackground(WPARAM wParam, LPARAM) {
        ++erases;
        GetClipBox(reinterpret_cast<HDC>(wParam), &erased);
        return Default();
    }

    const fw::MessageMap& GetMessageMap() const override { return messageMap; }

private:
    static inline const fw::MessageEntry messageEntries[] = {
        fw::MapPaint(&TestRenderDlg::OnPaintMessage),
        fw::MapMessage(WM_ICONERASEBKGND, &TestRenderDlg::OnIconEraseBackground),
        fw::MapMessage(WM_ERASEBKGND, &TestRenderDlg::OnEraseBackground),
    };
    static inline const fw::MessageMap messageMap{&CRenderDlg::messageMap, messageEntries};
};

class RenderDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        SetRenderEngineCalls(&fake::calls);
    }
    void TearDown() override {
        SetRenderEngineCalls(nullptr);
        fake::onStep = nullptr;
    }

    // Clicks "Render" once `target` is up; onStep acts from inside the run.
    static INT_PTR RunRender(TestRenderDlg& target, std::function<void(HWND, int)> onStep) {
        fake::onStep = [onStep](int step) { onStep(fake::dialog, step); };
        return RunModal(target, [](HWND window) {
            fake::dialog = window;
            fake::log.clear();
            PostClick(window, IDC_RENDER);
        });
    }

    TestRenderDlg dialog;
};

TEST_F(RenderDialogTest, OkCancelOrCloseDuringARunStopsItWithoutAnotherStepOrPaint) {
    struct Case {
        const char* name;
        std::function<void(HWND)> stop;
        INT_PTR result;
    };
    const Case cases[] = {
        {"OK button", [](HWND w) { PostClick(w, IDOK); }, IDOK},
        {"Cancel button", [](HWND w) { PostClick(w, IDCANCEL); }, IDCANCEL},
        {"WM_CLOSE", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }, IDCANCEL},
        {"close box", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        fake::pass = 7;
        TestRenderDlg local;
        const INT_PTR result = RunRender(local, [&](HWND w, int step) {
            if (step == 2) c.stop(w);
        });
        EXPECT_EQ(result, c.result);
        // Start, step 1, title, pump, paint, step 2, title, pump: stopped.
        EXPECT_EQ(fake::LoopLog(), "stpt");
        EXPECT_EQ(local.titleAtEnd, L"7回目");
        EXPECT_EQ(local.Depth(), 0);
    }
}

// The stop belongs to the run it ended: the same dialog shown again after
// an OK during a run must render in full when Render is clicked.
TEST_F(RenderDialogTest, ARunAfterAStoppedOneInTheSameDialogKeepsStepping) {
    EXPECT_EQ(RunRender(dialog, [](HWND w, int step) {
                  if (step == 2) PostClick(w, IDOK);
              }),
              IDOK);
    EXPECT_EQ(fake::LoopLog(), "stpt");
    fake::Reset();
    EXPECT_EQ(RunRender(dialog, [](HWND w, int step) {
                  if (step == 4) PostClick(w, IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_EQ(fake::LoopLog(), "stptptpt");
    EXPECT_EQ(dialog.Depth(), 0);
}

TEST_F(RenderDialogTest, NestedRunRestartsThePassAndAStopUnwindsEveryRunWithoutPainting) {
    const INT_PTR result = RunRender(dialog, [&](HWND w, int step) {
        dialog.maxDepth = std::max(dialog.maxDepth, dialog.Depth());
        if (step == 1) PostClick(w, IDC_RENDER);  // dispatched by the outer run's pump
        if (step == 3) PostClick(w, IDOK);        // by the nested run's
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(fake::LoopLog(), "st" "st" "pt");
    EXPECT_EQ(dialog.maxDepth, 2);
    EXPECT_EQ(dialog.Depth(), 0);
}

TEST_F(RenderDialogTest, AtTheNestingBoundClicksRestartThePassAndAStopUnwindsEveryLevel) {
    // 40 clicks queued in one pump: 31 of them nest (depth 32 in all), the
    // other 9 only restart the pass. A stop queued behind them unwinds every
    // level at once; one that comes later lets the innermost run step again.
    struct Case {
        const char* name;
        int stopStep, stopId;
        const char* tail;
    };
    const Case cases[] = {
        {"OK after the innermost run's step", 33, IDOK, "pt"},
        {"Cancel behind the clicks", 1, IDCANCEL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        TestRenderDlg local;
        const INT_PTR result = RunRender(local, [&](HWND w, int step) {
            local.maxDepth = std::max(local.maxDepth, local.Depth());
            if (step == 1)
                for (int i = 0; i < 40; ++i) PostClick(w, IDC_RENDER);
            if (step == c.stopStep) PostClick(w, c.stopId);
        });
        std::string expected;
        for (int i = 0; i < MAX_RENDER_DEPTH; ++i) expected += "st";
        expected += std::string(40 - (MAX_RENDER_DEPTH - 1), 's');
        expected += c.tail;
        EXPECT_EQ(result, c.stopId);
        EXPECT_EQ(fake::LoopLog(), expected);
        EXPECT_EQ(local.maxDepth, MAX_RENDER_DEPTH);
        EXPECT_EQ(local.Depth(), 0);
    }
}

void PostKey(HWND target, WPARAM key) {
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, LPARAM(0xC0000001u));
}

HWND KeyTarget(HWND dialog) {
    HWND focus = GetFocus();
    return focus != nullptr ? focus : GetDlgItem(dialog, IDOK);
}

TEST_F(RenderDialogTest, EnterEscapeAndTabDoNothingDuringARun) {
    HWND focusBefore = nullptr, focusAfter = nullptr;
    fake::onStep = [&](int step) {
        HWND w = fake::dialog;
        if (step == 1) {
            focusBefore = GetFocus();
            for (WPARAM key : {VK_ESCAPE, VK_RETURN, VK_TAB}) PostKey(KeyTarget(w), key);
        }
        if (step == 3) {
            focusAfter = GetFocus();
            PostClick(w, IDCANCEL);
        }
    };
    // Keys go to the focus, which the window manager settles a little after
    // the window appears: start once it has.
    const INT_PTR result = RunModal(dialog, [](HWND w) {
        fake::dialog = w;
        RunWhenActive(w, [w] {
            SetFocus(GetDlgItem(w, IDOK));
            fake::log.clear();
            PostClick(w, IDC_RENDER);
        });
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(fake::LoopLog(), "stptpt");
    EXPECT_NE(focusBefore, nullptr);
    EXPECT_EQ(focusAfter, focusBefore);
}

TEST_F(RenderDialogTest, DialogKeysWorkWhileNoRunIsActive) {
    struct Case {
        WPARAM key;
        INT_PTR result;
    };
    for (const Case c : {Case{VK_ESCAPE, IDCANCEL}, Case{VK_RETURN, IDOK}}) {
        SCOPED_TRACE(c.key);
        TestRenderDlg local;
        EXPECT_EQ(RunModal(local, [&](HWND w) { RunWhenActive(w, [&, w] { PostKey(KeyTarget(w), c.key); }); }),
                  c.result);
    }
    HWND focus = nullptr, cancel = nullptr;
    RunModal(dialog, [&](HWND w) {
        RunWhenActive(w, [&, w] {
            SetFocus(GetDlgItem(w, IDOK));
            PostKey(GetDlgItem(w, IDOK), VK_TAB);
            cancel = GetDlgItem(w, IDCANCEL);
            RunSoon([&, w] {
                focus = GetFocus();
                PostClick(w, IDOK);
            });
        });
    });
    EXPECT_EQ(focus, cancel);
    EXPECT_EQ(fake::LoopLog(), "");
}

// Image pixel (row, column) has red = column, green = row, blue = 0x5A.
void FillPattern() {
    for (int row = 0; row < IMAGE_SIZE; ++row)
        for (int column = 0; column < IMAGE_SIZE; ++column) {
            std::uint8_t* p = &fake::image[std::size_t(row * IMAGE_SIZE + column) * 4];
            p[0] = std::uint8_t(column);
            p[1] = std::uint8_t(row);
            p[2] = 0x5A;
            p[3] = 0;
        }
}

constexpr COLORREF MARKER = RGB(1, 2, 3);

TEST_F(RenderDialogTest, PaintFitsTheSquareAndMapsNearestNeighbour) {
    struct Case {
        int w, h, side;
        // Screen index -> image index along either axis, as read back.
        std::vector<std::pair<int, int>> shown;
    };
    const Case cases[] = {
        {386, 276, 256, {{0, 0}, {1, 1}, {255, 255}}},
        {300, 500, 170, {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {169, 254}}},  // the width limits
        {385, 500, 255, {{0, 0}, {128, 128}, {254, 254}}},               // row and column 255 never shown
        {642, 532, 512, {{0, 0}, {1, 0}, {2, 1}, {510, 255}, {511, 255}}},
        {133, 300, 3, {{0, 0}, {1, 85}, {2, 170}}},
        {130, 300, 0, {}},
        {400, 20, 0, {}},
    };
    FillPattern();
    RunModal(dialog, [&](HWND w) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
            if (!SetClientSize(w, c.w, c.h)) {
                ADD_FAILURE() << "the window did not take this client size";
                continue;
            }
            HDC dc = GetDC(w);
            RECT client{0, 0, c.w, c.h};
            HBRUSH marker = CreateSolidBrush(MARKER);
            FillRect(dc, &client, marker);
            DeleteObject(marker);

            fake::log.clear();
            dialog.OnPaint();
            EXPECT_EQ(fake::log, "p");  // the image is read even when nothing is drawn

            int wrong = 0;
            std::string first;
            for (int j = 0; j < c.side; ++j)
                for (int i = 0; i < c.side; ++i) {
                    const int row = j * 256 / c.side, column = i * 256 / c.side;
                    const COLORREF got = GetPixel(dc, 120 + i, 10 + j);
                    if (got != RGB(column, row, 0x5A) && wrong++ == 0)
                        first = "screen (" + std::to_string(i) + ", " + std::to_string(j) + ")";
                }
            EXPECT_EQ(wrong, 0) << "first wrong pixel at " << first;
            for (auto [screen, image] : c.shown) {
                EXPECT_EQ(GetRValue(GetPixel(dc, 120 + screen, 10)), image) << "column " << screen;
                EXPECT_EQ(GetGValue(GetPixel(dc, 120, 10 + screen)), image) << "row " << screen;
            }
            // Nothing outside the square.
            for (int k = 0; k <= c.side; k += std::max(1, c.side / 4)) {
                EXPECT_EQ(GetPixel(dc, 120 + c.side, 10 + k), MARKER);
                EXPECT_EQ(GetPixel(dc, 120 + k, 10 + c.side), MARKER);
                EXPECT_EQ(GetPixel(dc, 119, 10 + k), MARKER);
                EXPECT_EQ(GetPixel(dc, 120 + k, 9), MARKER);
            }
            ReleaseDC(w, dc);
        }
        EndDialog(w, IDOK);
    });
}

// Where the minimised paint draws its icon.
namespace drawn {
struct Icon {
    int x, y;
    HICON icon;
};
std::vector<Icon> icons;
BOOL WINAPI Record(HDC, int x, int y, HICON icon) {
    icons.push_back({x, y, icon});
    return TRUE;
}
}  // namespace drawn

TEST_F(RenderDialogTest, MinimisedPaintDrawsOnlyTheIconCentred) {
    bool iconic = false;
    std::string minimisedLog, restoredLog;
    int erases = -1;
    HDC eraseDc = nullptr;
    RECT client{};
    std::vector<drawn::Icon> minimisedIcons;
    drawn::icons.clear();
    SetIconDrawer(drawn::Record);
    RunModal(dialog, [&](HWND w) {
        ShowWindow(w, SW_MINIMIZE);
        iconic = IsIconic(w) != FALSE;
        GetClientRect(w, &client);
        fake::log.clear();
        dialog.iconErases = 0;
        drawn::icons.clear();
        dialog.OnPaint();
        minimisedLog = fake::log;
        minimisedIcons = drawn::icons;
        erases = dialog.iconErases;
        eraseDc = dialog.iconEraseDc;
        ShowWindow(w, SW_RESTORE);
        fake::log.clear();
        drawn::icons.clear();
        dialog.OnPaint();
        restoredLog = fake::log;
        EndDialog(w, IDOK);
    });
    SetIconDrawer(nullptr);
    EXPECT_TRUE(iconic);
    EXPECT_EQ(minimisedLog, "");  // the image is not read
    EXPECT_EQ(erases, 1);
    EXPECT_NE(eraseDc, nullptr);
    const POINT centred = CentredIconOrigin(client.right, client.bottom, GetSystemMetrics(SM_CXICON),
                                            GetSystemMetrics(SM_CYICON));
    ASSERT_EQ(minimisedIcons.size(), 1u);
    EXPECT_EQ(minimisedIcons[0].x, centred.x);
    EXPECT_EQ(minimisedIcons[0].y, centred.y);
    EXPECT_EQ(minimisedIcons[0].icon, dialog.Icon());
    EXPECT_EQ(restoredLog, "p");
    EXPECT_TRUE(drawn::icons.empty());
}

TEST(CentredIconOrigin, DividesTowardZero) {
    struct Case {
        int w, h, cx, cy, x, y;
    };
    const Case cases[] = {
        {0, 0, 32, 32, -15, -15},  // not -16: (0 - 32 + 1) / 2 truncates
        {1, 0, 32, 32, -15, -15},
        {100, 60, 32, 32, 34, 14},
        {33, 34, 32, 32, 1, 1},
        {160, 0, 16, 16, 72, -7},
    };
    for (const Case& c : cases) {
        const POINT at = CentredIconOrigin(c.w, c.h, c.cx, c.cy);
        EXPECT_EQ(at.x, c.x) << c.w << " x " << c.h;
        EXPECT_EQ(at.y, c.y) << c.w << " x " << c.h;
    }
}

TEST_F(RenderDialogTest, ResizingInvalidatesAndErasesTheWholeClientArea) {
    struct Case {
        int w, h;
    };
    const Case cases[] = {{400, 300}, {600, 450}, {600, 200}};  // shrink, grow, shrink one way
    RunModal(dialog, [&](HWND w) {
        SetClientSize(w, 500, 400);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
            ValidateRect(w, nullptr);
            SetClientSize(w, c.w, c.h);
            HRGN update = CreateRectRgn(0, 0, 0, 0);
            GetUpdateRgn(w, update, FALSE);
            HRGN client = CreateRectRgn(0, 0, c.w, c.h);
            EXPECT_TRUE(EqualRgn(update, client));
            DeleteObject(update);
            DeleteObject(client);
            // Erased too, or the earlier, larger square stays beside the new one.
            dialog.erases = 0;
            dialog.erased = {};
            UpdateWindow(w);
            EXPECT_EQ(dialog.erases, 1);
            EXPECT_EQ(dialog.erased.left, 0);
            EXPECT_EQ(dialog.erased.top, 0);
            EXPECT_EQ(dialog.erased.right, c.w);
            EXPECT_EQ(dialog.erased.bottom, c.h);
        }
        EndDialog(w, IDOK);
    });
}

// The title tests run the real engine, from program start, on a clock of
// their own.
class RenderLoopTitle : public ::testing::Test {
protected:
    void SetUp() override {
        SetRenderEngineCalls(nullptr);
        begins = ends = reads = 0;
    }
    void TearDown() override { SetSliceClock(nullptr); }

    // Runs the dialog, clicks "Render" and presses OK after the first slice.
    std::wstring TitleAfterFirstSlice(const SliceClock& clock) {
        SetSliceClock(&clock);
        TestRenderDlg dialog;
        const INT_PTR result = RunModal(dialog, [](HWND w) {
            window = w;
            PostClick(w, IDC_RENDER);
        });
        EXPECT_EQ(result, IDOK);
        // One slice in all: nothing ran after the stop.
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(ends, 1);
        return dialog.titleAtEnd;
    }

    testing::SceneFixture scene;
    static inline HWND window = nullptr;
    static inline int begins = 0, ends = 0, reads = 0;
    static void Begin(std::uint32_t) {
        ++begins;
        reads = 0;
    }
    static void End(std::uint32_t) {
        if (++ends == 1) PostClick(window, IDOK);
    }
};

TEST_F(RenderLoopTitle, ShowsPassOneAfterASliceOfOnePixel) {
    // The slice's start and its first two tests read 0, later ones 1000 ms:
    // the slice begins pass 1, traces its first pixel and ends.
    static const SliceClock onePixel{[]() -> std::uint32_t { return reads++ < 3 ? 0u : 1000u; }, Begin, End};
    EXPECT_EQ(TitleAfterFirstSlice(onePixel), L"1回目");
    EXPECT_EQ(gEngine.currentColumn, 1);
}

TEST_F(RenderLoopTitle, ShowsThePassInProgressWithTheRealClock) {
    static const SliceClock real{
        []() -> std::uint32_t { return SystemClock().now(); },
        [](std::uint32_t ms) {
            Begin(ms);
            SystemClock().beginPeriod(ms);
        },
        [](std::uint32_t ms) {
            SystemClock().endPeriod(ms);
            End(ms);
        }};
    const std::wstring title = TitleAfterFirstSlice(real);
    const std::uint64_t shown = testing::DisplayHash();
    const bool passBegun = gEngine.state != RenderState::NewPass;
    // The passes the picture shows, found by rendering them again from
    // program start; the title numbers the pass after them once it has begun.
    testing::SceneFixture again;
    StartRender();
    int passes = 0;
    for (bool same = testing::DisplayHash() == shown; !same && passes < 1000; ++passes) {
        RenderWholePass();
        same = testing::DisplayHash() == shown;
    }
    RecordProperty("passes_in_one_slice", passes);
    EXPECT_EQ(title, std::to_wstring(passes + (passBegun ? 1 : 0)) + L"回目");
}

// Watches for the About box: records how it was opened and closes it.
namespace about {

int opened = 0, okClicks = 0;
HWND owner = nullptr;
bool ownerEnabled = true;
HHOOK hook = nullptr;

LRESULT CALLBACK Watch(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
        if (create->lpszName != nullptr && !IS_INTRESOURCE(create->lpszName) &&
            std::wstring(create->lpszName) == L"Veskのﾊﾞｰｼﾞｮﾝ情報") {
            HWND box = reinterpret_cast<HWND>(wParam);
            RunSoon([box] {
                ++opened;
                owner = GetWindow(box, GW_OWNER);
                ownerEnabled = IsWindowEnabled(owner) != FALSE;
                // Pressed as a person would; without the button, closed another way.
                if (HWND ok = GetDlgItem(box, IDOK)) {
                    ++okClicks;
                    SendMessageW(ok, BM_CLICK, 0, 0);
                } else {
                    PostMessageW(box, WM_CLOSE, 0, 0);
                }
            });
        }
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

struct Watching {
    Watching() {
        opened = okClicks = 0;
        owner = nullptr;
        hook = SetWindowsHookExW(WH_CBT, Watch, nullptr, GetCurrentThreadId());
    }
    ~Watching() { UnhookWindowsHookEx(hook); }
};

}  // namespace about

TEST_F(RenderDialogTest, SystemMenuEndsWithTheAboutItemAndTheIconsAreInstalled) {
    UINT lastId = 0, separatorState = 0;
    std::wstring lastText;
    LRESULT big = 0, small = 0, drag = 0;
    RunModal(dialog, [&](HWND w) {
        HMENU menu = GetSystemMenu(w, FALSE);
        const int count = GetMenuItemCount(menu);
        lastId = GetMenuItemID(menu, count - 1);
        wchar_t text[64] = {};
        GetMenuStringW(menu, UINT(count - 1), text, 64, MF_BYPOSITION);
        lastText = text;
        separatorState = GetMenuState(menu, UINT(count - 2), MF_BYPOSITION);
        big = SendMessageW(w, WM_GETICON, ICON_BIG, 0);
        small = SendMessageW(w, WM_GETICON, ICON_SMALL, 0);
        drag = SendMessageW(w, WM_QUERYDRAGICON, 0, 0);
        EndDialog(w, IDOK);
    });
    EXPECT_EQ(lastId, UINT(IDM_ABOUT));
    EXPECT_EQ(lastText, L"Vesk のﾊﾞｰｼﾞｮﾝ情報(&A)...");
    EXPECT_TRUE(separatorState & MF_SEPARATOR);

    // One icon, at the system's standard size, for both sizes and for dragging.
    const LRESULT icon = reinterpret_cast<LRESULT>(dialog.Icon());
    ASSERT_NE(icon, 0);
    EXPECT_EQ(big, icon);
    EXPECT_EQ(small, icon);
    EXPECT_EQ(drag, icon);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(dialog.Icon(), &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

TEST_F(RenderDialogTest, SystemCommandsMaskTheLowFourBitsToOpenTheAboutBox) {
    struct Case {
        UINT command;
        int abouts;
    };
    const Case cases[] = {{0x10, 1}, {0x11, 1}, {0x1F, 1}, {0x0F, 0}, {0x20, 0}};
    // As at start-up: the render dialog is the main window, which owns the box.
    CRenderApp app;
    app.SetMainWindow(&dialog);
    about::Watching watching;
    std::vector<int> opened;
    HWND window = nullptr, owner = nullptr;
    bool ownerEnabled = true, enabledAfter = false;
    const INT_PTR result = RunModal(dialog, [&](HWND w) {
        window = w;
        for (const Case& c : cases) {
            const int before = about::opened;
            SendMessageW(w, WM_SYSCOMMAND, c.command, 0);
            opened.push_back(about::opened - before);
        }
        owner = about::owner;
        ownerEnabled = about::ownerEnabled;
        enabledAfter = IsWindowEnabled(w) != FALSE;
        // SC_CLOSE goes to the default handling: it closes the dialog.
        PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    std::vector<int> expected;
    for (const Case& c : cases) expected.push_back(c.abouts);
    EXPECT_EQ(opened, expected);
    // Modal to the render dialog, which is usable again afterwards.
    EXPECT_EQ(owner, window);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(enabledAfter);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(about::opened, 3);
    EXPECT_EQ(about::okClicks, 3);
}

// The application's start-up, with the real dialog and engine.
namespace startup {
HWND dialogWindow = nullptr;
bool sceneAtDestroy = false;
HHOOK hook = nullptr;
LRESULT CALLBACK Watch(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_DESTROYWND && reinterpret_cast<HWND>(wParam) == dialogWindow)
        sceneAtDestroy = gScene.roomList != nullptr;
    return CallNextHookEx(hook, code, wParam, lParam);
}
}  // namespace startup

TEST(StartUp, BuildsTheSceneBeforeTheDialogAndFreesItAfterTheWindowIsGone) {
    FreeScene();
    CRenderApp app;
    bool sceneDuringRun = false;
    RunSoon([&] {
        startup::dialogWindow = app.MainWindow() != nullptr ? app.MainWindow()->Handle() : nullptr;
        sceneDuringRun = gScene.roomList != nullptr;
        PostClick(startup::dialogWindow, IDOK);
    });
    startup::hook = SetWindowsHookExW(WH_CBT, startup::Watch, nullptr, GetCurrentThreadId());
    const BOOL result = app.InitInstance();
    UnhookWindowsHookEx(startup::hook);

    EXPECT_FALSE(result);
    ASSERT_NE(startup::dialogWindow, nullptr);
    EXPECT_TRUE(sceneDuringRun);
    EXPECT_TRUE(startup::sceneAtDestroy);
    EXPECT_FALSE(IsWindow(startup::dialogWindow));
    EXPECT_EQ(gScene.roomList, nullptr);
    EXPECT_EQ(app.MainWindow(), nullptr);
}

TEST(StartUp, RoutesTheHelpCommandToTheApplication) {
    struct HelpApp : CRenderApp {
        int helps = 0;
        void OnHelp() override { ++helps; }
    } app;
    SetRenderEngineCalls(&fake::calls);
    TestRenderDlg dialog;
    RunModal(dialog, [](HWND w) {
        SendMessageW(w, WM_COMMAND, MAKEWPARAM(0xE146, 0), 0);
        EndDialog(w, IDOK);
    });
    SetRenderEngineCalls(nullptr);
    EXPECT_EQ(app.helps, 1);
}

}  // namespace
}  // namespace vesk
