// The converge run and its place in the dialog: the system menu's item and
// the /converge switch, the run's picture against the parallel mode's pinned
// one, and a change of mode between the exact run and the converge run.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include "dialog_harness.h"
#include "render/engine.h"
#include "tests/film/known_answers.h"
#include "tests/test_support.h"
#include "ui/command_line.h"
#include "ui/converge_run.h"
#include "ui/render_dlg.h"
#include "ui/resource.h"
#include "ui/settings.h"

namespace vesk {
namespace {

using testing::PostClick;
using testing::RunModal;
using testing::WindowText;

TEST(CommandLine, TakesTheConvergeSwitchAloneInAnyAsciiCase) {
    struct Case {
        const wchar_t* line;
        bool ok, converge;
    };
    const Case cases[] = {
        {L"", true, false},          {L"   ", true, false},         {L"/converge", true, true},
        {L"/CONVERGE", true, true},  {L"-Converge", true, true},    {L" \"/converge\" ", true, true},
        {L"/converge /converge", true, true},
        {L"/convrege", false, false}, {L"converge", false, false}, {L"/converge x", false, false},
        // An accented or full-width letter is not its ASCII one.
        {L"/converg\u00EB", false, false}, {L"/c\u00F6nverg\u00E9", false, false},
        {L"-CONVERG\u00C9", false, false}, {L"/\uFF43onverge", false, false},
    };
    for (const Case& c : cases) {
        std::wstring error;
        const auto options = ParseCommandLine(c.line, error);
        EXPECT_EQ(options.has_value(), c.ok) << ::testing::PrintToString(std::wstring(c.line));
        if (options) EXPECT_EQ(options->converge, c.converge) << ::testing::PrintToString(std::wstring(c.line));
        else EXPECT_TRUE(!error.empty() && error.find(L'\n') == std::wstring::npos) << ::testing::PrintToString(error);
    }
}

// The error quotes the refused word as typed, cut after a few characters
// (a surrogate pair whole) so that the message box stays narrow, with a
// control character escaped so that it stays one line.
TEST(CommandLine, TheErrorQuotesTheWordAsTypedAndCutsALongOne) {
    const std::wstring forty(MAX_QUOTED_CHARACTERS, L'a');
    const std::wstring pair = L"\U0001F600";  // one character, two UTF-16 units
    struct Case {
        std::wstring word, quoted;
    };
    const Case cases[] = {
        {L"\u65E5\u672C\u8A9E\u00FC", L"\u65E5\u672C\u8A9E\u00FC"},
        {L"/converg\u00EB", L"/converg\u00EB"},
        {forty, forty},
        {forty + L"b", forty + L"\u2026"},
        {std::wstring(30000, L'x'), std::wstring(MAX_QUOTED_CHARACTERS, L'x') + L"\u2026"},
        // The fortieth character a pair (forty-one units), then the first one cut off.
        {forty.substr(1) + pair + L"b", forty.substr(1) + pair + L"\u2026"},
        {forty.substr(1) + L"b" + pair, forty.substr(1) + L"b\u2026"},
        {L"a\nb\x7F", L"a\\x0Ab\\x7F"},
    };
    for (const Case& c : cases) {
        std::wstring error;
        EXPECT_FALSE(ParseCommandLine(L"\"" + c.word + L"\"", error).has_value());
        EXPECT_EQ(error, L"unknown option \"" + c.quoted + L"\": the one option is /converge")
            << ::testing::PrintToString(c.word.substr(0, 50));
    }
}

struct MenuItem {
    UINT id, state;
    std::wstring text;
};

MenuItem ItemAt(HMENU menu, int position) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, UINT(position), text, 64, MF_BYPOSITION);
    return {GetMenuItemID(menu, position), GetMenuState(menu, UINT(position), MF_BYPOSITION), text};
}

// The choice the converge item stores, in a key of the tests' own for the
// guard's life, emptied before and after.
class TestSettingsKey {
public:
    static constexpr wchar_t KEY[] = L"Software\\Vesk-converge-test";
    TestSettingsKey() {
        RegDeleteTreeW(HKEY_CURRENT_USER, KEY);
        SetSettingsKey(KEY);
    }
    ~TestSettingsKey() {
        SetSettingsKey(nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, KEY);
    }
};

// Above the About item's group, the converge item's and, above that, save
// and copy. The converge item starts as the switch set it, and choosing it
// turns its check over and stores the new one.
TEST(ConvergeMenu, ItemAboveTheAboutGroupStartsAsTheSwitchSaysTogglesItsCheckAndStoresIt) {
    for (const bool converge : {false, true}) {
        SCOPED_TRACE(converge ? "/converge" : "no switch");
        TestSettingsKey key;
        CRenderDlg dialog;
        dialog.SetConverge(converge);
        MenuItem separator, item, toggled, again, groupAbove, save, copy;
        bool afterToggle = false;
        std::optional<bool> storedBefore, storedAfterToggle, storedAgain;
        RunModal(dialog, [&](HWND w) {
            HMENU menu = GetSystemMenu(w, FALSE);
            const int count = GetMenuItemCount(menu);
            groupAbove = ItemAt(menu, count - 7);
            save = ItemAt(menu, count - 6);
            copy = ItemAt(menu, count - 5);
            separator = ItemAt(menu, count - 4);
            item = ItemAt(menu, count - 3);
            storedBefore = ReadConvergeChoice();
            SendMessageW(w, WM_SYSCOMMAND, IDM_CONVERGE, 0);
            toggled = ItemAt(menu, count - 3);
            afterToggle = dialog.Converge();
            storedAfterToggle = ReadConvergeChoice();
            SendMessageW(w, WM_SYSCOMMAND, IDM_CONVERGE, 0);
            again = ItemAt(menu, count - 3);
            storedAgain = ReadConvergeChoice();
            EndDialog(w, IDOK);
        });
        EXPECT_TRUE(separator.state & MF_SEPARATOR);
        EXPECT_EQ(item.id, UINT(IDM_CONVERGE));
        EXPECT_EQ(item.text, L"全コアで収束(&P)");
        EXPECT_EQ((item.state & MF_CHECKED) != 0, converge);
        EXPECT_EQ((toggled.state & MF_CHECKED) != 0, !converge);
        EXPECT_EQ(afterToggle, !converge);
        EXPECT_EQ((again.state & MF_CHECKED) != 0, converge);
        // The switch alone stores nothing; each choice of the item does.
        EXPECT_FALSE(storedBefore.has_value());
        EXPECT_EQ(storedAfterToggle, std::optional<bool>(!converge));
        EXPECT_EQ(storedAgain, std::optional<bool>(converge));
        EXPECT_TRUE(groupAbove.state & MF_SEPARATOR);
        EXPECT_EQ(save.id, UINT(IDM_SAVE));
        EXPECT_EQ(save.text, L"名前を付けて保存(&S)...");
        EXPECT_EQ(copy.id, UINT(IDM_COPY));
        EXPECT_EQ(copy.text, L"コピー(&C)\tCtrl+C");
    }
}

// A converge title's "N回目", before the readout that follows " — ".
std::wstring PassPart(const std::wstring& title) { return title.substr(0, title.find(L" \u2014 ")); }

using testing::PictureHash;

// `vesk-render --mode parallel --passes 4` (seed 1, the light estimator),
// the native known answer: the cross-built run must draw it too.
constexpr std::uint64_t PARALLEL_4_PASSES = testing::LIGHT_ESTIMATOR_4_PASSES;

// Runs until it rests after `lastPass` passes, taking every picture it offers.
std::uint64_t RunToTheEnd(ConvergeRun& run, std::atomic<int>& offers, std::uint64_t lastPass, DisplayImage& image) {
    std::uint64_t passes = 0;
    const DWORD deadline = GetTickCount() + 60000;
    for (int taken = 0; passes < lastPass && GetTickCount() < deadline; Sleep(1))
        if (offers > taken) {
            taken = offers;
            passes = run.TakePicture(image);
            run.AskForPicture();
        }
    return passes;
}

// Going on after End, from the picture offered last, loses nothing either:
// the passes cut short are worked again, the sums are whole.
TEST(ConvergeRunTest, ThePictureAfterNPassesIsTheParallelModesOnAnyThreadsAndAfterEndAndGoingOn) {
    for (const int threads : {1, 3, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::atomic<int> offers{0};
        ConvergeRun::Settings settings;
        settings.threads = threads;
        settings.lastPass = 4;
        settings.chunkSeconds = 0.0;  // one pass a call: a picture after each
        ConvergeRun run([&] { ++offers; }, settings);
        auto image = std::make_unique<DisplayImage>();
        std::string error;
        ASSERT_TRUE(run.GoOn(error)) << error;
        if (threads == 3) {
            while (offers == 0) Sleep(1);
            EXPECT_EQ(run.TakePicture(*image), 1u);
            // A run going on is left as it is.
            ASSERT_TRUE(run.GoOn(error)) << error;
            run.End();
            EXPECT_FALSE(run.Running());
            ASSERT_TRUE(run.GoOn(error)) << error;
        }
        EXPECT_EQ(RunToTheEnd(run, offers, 4, *image), 4u);
        EXPECT_EQ(PictureHash(*image), PARALLEL_4_PASSES) << std::hex << PictureHash(*image);
        run.End();
        EXPECT_FALSE(run.Running());
    }
}

TEST(ConvergeRunTest, APausedRunOffersWhatItHasAndRestsUntilResumed) {
    std::atomic<int> offers{0};
    ConvergeRun::Settings settings;
    settings.threads = 2;
    ConvergeRun run([&] { ++offers; }, settings);
    auto image = std::make_unique<DisplayImage>();
    std::string error;
    ASSERT_TRUE(run.GoOn(error)) << error;
    while (offers == 0) Sleep(1);
    run.SetPaused(true);
    run.AskForPicture();
    // The offer of the pause comes once the chunk in progress is done.
    const DWORD deadline = GetTickCount() + 10000;
    while (offers < 2 && GetTickCount() < deadline) Sleep(1);
    const std::uint64_t paused = run.TakePicture(*image);
    run.WaitUntilRested();
    auto sums = std::make_unique<film::FixedSums>();
    EXPECT_EQ(run.TakeSums(*sums), paused);
    auto resolved = std::make_unique<DisplayImage>();
    sums->Picture(paused, *resolved);
    EXPECT_EQ(PictureHash(*resolved), PictureHash(*image));
    run.AskForPicture();
    Sleep(300);
    EXPECT_EQ(run.TakePicture(*image), paused);
    EXPECT_EQ(offers, 2);
    run.SetPaused(false);
    while (offers < 3 && GetTickCount() < deadline + 10000) Sleep(1);
    EXPECT_GT(run.TakePicture(*image), paused);
}

// A fake exact engine, to see whether the exact loop runs.
namespace exact {
std::string log;
HWND dialog = nullptr;
int steps = 0;
std::vector<std::uint8_t> image(IMAGE_SIZE * IMAGE_SIZE * 4, 0x40);
void Start() { log += 's'; }
std::int32_t Step() {
    log += 't';
    if (++steps == 2) {
        // Exact run going: check the converge item and click again.
        SendMessageW(dialog, WM_SYSCOMMAND, IDM_CONVERGE, 0);
        PostClick(dialog, IDC_RENDER);
    }
    Sleep(20);
    return 1;
}
std::int32_t Pass() { return 1; }
const std::uint8_t* Pixels() { return image.data(); }
const RenderEngineCalls calls{Start, Step, Pass, Pixels};
}  // namespace exact

class ConvergeDialog : public CRenderDlg {
public:
    bool Running() const { return m_convergeRun && m_convergeRun->Running(); }
    std::wstring titleAtOk;
    bool runningAtOk = false;
    bool runningAfterOk = true;

protected:
    void OnOK() override {
        titleAtOk = WindowText(Handle());
        runningAtOk = Running();
        CRenderDlg::OnOK();
        runningAfterOk = Running();
    }
};

// A change of the item takes effect at the next click, either way: an exact
// run on the stack unwinds for a converge run, and a converge run ends for
// an exact one. OK ends the converge run before the dialog ends.
TEST(ConvergeDialogTest, TheItemTakesEffectAtTheNextClickAndOkEndsTheRun) {
    TestSettingsKey key;
    SetRenderEngineCalls(&exact::calls);
    ConvergeDialog dialog;
    std::string logAtConverge;
    std::wstring convergeTitle;
    std::function<void()> poll;
    const INT_PTR result = RunModal(dialog, [&](HWND w) {
        exact::dialog = w;
        PostClick(w, IDC_RENDER);  // exact: the item starts unchecked
        // Polled from the modal loop, which the exact run has left by then.
        poll = [&, w] {
            const std::wstring title = WindowText(w);
            if (!dialog.Running() || title == L"1回目") {
                testing::RunSoon(poll);
                return;
            }
            logAtConverge = exact::log;
            convergeTitle = title;
            // Unchecked again: the next click ends the converge run and renders exactly.
            SendMessageW(w, WM_SYSCOMMAND, IDM_CONVERGE, 0);
            exact::steps = 100;
            exact::log.clear();
            PostClick(w, IDC_RENDER);
            PostClick(w, IDOK);
        };
        testing::RunSoon(poll);
    });
    SetRenderEngineCalls(nullptr);
    EXPECT_EQ(result, IDOK);
    // Two exact steps, then the converge click: no exact step after it.
    EXPECT_EQ(logAtConverge, "stt");
    EXPECT_NE(convergeTitle.find(L"回目"), std::wstring::npos);
    EXPECT_EQ(exact::log.substr(0, 2), "st");
    EXPECT_FALSE(dialog.runningAtOk);
    EXPECT_FALSE(dialog.runningAfterOk);
}

class WatchedConvergeDialog : public CRenderDlg {
public:
    // The square's picture, once a converge run has shown one.
    std::uint64_t ShownHash() const { return m_showConverged ? PictureHash(*m_convergeImage) : 0; }
};

// The dialog's own path from its run to the screen, as the program has it:
// the first picture (one pass) comes unasked, each later one only once the
// dialog's timer has asked for it, and each is titled with the pass in
// progress, read off the window beside the picture painted.
TEST(ConvergeDialogTest, EachPictureIsTitledWithThePassInProgressAndTheTimerAsksForTheNext) {
    constexpr std::uint64_t LAST = 16;
    ConvergeRun::Settings settings;
    settings.threads = 2;
    settings.lastPass = LAST;
    // The pictures after 1 and after LAST passes, from a run nobody asks:
    // it offers its first and, at rest, its last.
    std::uint64_t first = 0, last = 0;
    {
        std::atomic<int> offers{0};
        ConvergeRun reference([&] { ++offers; }, settings);
        auto image = std::make_unique<DisplayImage>();
        std::string error;
        ASSERT_TRUE(reference.GoOn(error)) << error;
        const DWORD deadline = GetTickCount() + 60000;
        while (offers < 1 && GetTickCount() < deadline) Sleep(1);
        ASSERT_EQ(reference.TakePicture(*image), 1u);
        first = PictureHash(*image);
        while (offers < 2 && GetTickCount() < deadline) Sleep(1);
        ASSERT_EQ(reference.TakePicture(*image), LAST);
        last = PictureHash(*image);
    }

    ConvergeRun::SetDefaultSettings(&settings);
    WatchedConvergeDialog dialog;
    dialog.SetConverge(true);
    struct Seen {
        std::wstring title;
        std::uint64_t hash;
    };
    std::vector<Seen> seen;
    std::function<void()> poll;
    const DWORD deadline = GetTickCount() + 30000;
    RunModal(dialog, [&](HWND w) {
        PostClick(w, IDC_RENDER);
        poll = [&, w] {
            const Seen now{WindowText(w), dialog.ShownHash()};
            if (seen.empty() || now.title != seen.back().title || now.hash != seen.back().hash) seen.push_back(now);
            if (now.hash == last || GetTickCount() > deadline) PostClick(w, IDOK);
            else testing::RunSoon(poll);
        };
        testing::RunSoon(poll);
    });
    ConvergeRun::SetDefaultSettings(nullptr);

    std::string titles;
    for (const Seen& s : seen) titles += ::testing::PrintToString(s.title) + " ";
    SCOPED_TRACE("titles seen: " + titles);
    // Titled "1回目" at the click, before any picture.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, L"1回目");
    EXPECT_EQ(PassPart(seen[1].title), L"2回目");
    EXPECT_EQ(seen[1].hash, first);
    EXPECT_EQ(PassPart(seen.back().title), std::to_wstring(LAST + 1) + L"回目");
    EXPECT_EQ(seen.back().hash, last);
    // Between them, pictures the timer asked for, each title above the last.
    int asked = 0;
    for (std::size_t i = 2; i + 1 < seen.size(); ++i) {
        const int n = std::stoi(seen[i].title);
        EXPECT_GT(n, std::stoi(seen[i - 1].title));
        EXPECT_LT(n, int(LAST + 1));
        ++asked;
    }
    EXPECT_GT(asked, 0) << "no picture between the first and the run's rest: nothing asked for one";
}

// A second click goes on with the passes done; the title never falls back.
TEST(ConvergeDialogTest, ASecondClickKeepsThePasses) {
    ConvergeDialog dialog;
    dialog.SetConverge(true);
    std::function<void()> poll;
    int beforeClick = 0, lowestAfter = 1 << 30, lastAfter = 0, polls = 0;
    RunModal(dialog, [&](HWND w) {
        PostClick(w, IDC_RENDER);
        poll = [&, w] {
            const std::wstring title = WindowText(w);
            const int n = title == L"Vesk" ? 0 : std::stoi(title);
            if (beforeClick == 0) {
                if (n > 3) {
                    beforeClick = n;
                    PostClick(w, IDC_RENDER);
                }
            } else if (++polls > 1) {
                lowestAfter = std::min(lowestAfter, n);
                lastAfter = n;
                if (n > beforeClick + 3) {
                    PostClick(w, IDOK);
                    return;
                }
            }
            testing::RunSoon(poll);
        };
        testing::RunSoon(poll);
    });
    EXPECT_GT(beforeClick, 3);
    EXPECT_GE(lowestAfter, beforeClick);
    EXPECT_GT(lastAfter, beforeClick + 3);
}

TEST(ConvergeDialogTest, OkDuringAConvergeRunJoinsItBeforeTheDialogEnds) {
    ConvergeDialog dialog;
    dialog.SetConverge(true);
    std::function<void()> poll;
    const INT_PTR result = RunModal(dialog, [&](HWND w) {
        PostClick(w, IDC_RENDER);
        poll = [&, w] {
            if (WindowText(w) == L"Vesk" || WindowText(w) == L"1回目") {
                testing::RunSoon(poll);
                return;
            }
            PostClick(w, IDOK);
        };
        testing::RunSoon(poll);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(dialog.runningAtOk);
    EXPECT_FALSE(dialog.runningAfterOk);
    const std::wstring title = dialog.titleAtOk;
    EXPECT_GT(std::stoi(title), 1) << ::testing::PrintToString(title);
    const std::wstring pass = PassPart(title);
    EXPECT_EQ(pass.substr(pass.size() - 2), L"回目") << ::testing::PrintToString(title);
}

// The advanced setting's text: a finite number of 0 or more, else none.
TEST(CleanNoiseSetting, TakesAFiniteNumberOfZeroOrMoreAndNothingElse) {
    TestSettingsKey key;
    EXPECT_FALSE(ReadCleanNoise().has_value());
    struct Case {
        const wchar_t* text;
        std::optional<double> level;
    };
    const Case cases[] = {
        {L"0.0126", 0.0126}, {L"5e-4", 5e-4}, {L" 1e-3 ", 1e-3}, {L"0", 0.0},
        {L"", std::nullopt}, {L"-1e-3", std::nullopt}, {L"1e999", std::nullopt}, {L"nan", std::nullopt},
        {L"1e-3x", std::nullopt}, {L"clean", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::wstring text = c.text;
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, TestSettingsKey::KEY, L"CleanNoise", REG_SZ, text.c_str(),
                                  DWORD((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        EXPECT_EQ(ReadCleanNoise(), c.level) << ::testing::PrintToString(text);
    }
    // A number kept as a DWORD is no setting of this one.
    const DWORD number = 1;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, TestSettingsKey::KEY, L"CleanNoise", REG_DWORD, &number, sizeof number),
              ERROR_SUCCESS);
    EXPECT_FALSE(ReadCleanNoise().has_value());
}

// `vesk-render --mode parallel --passes N` for the two stops below: the
// first checkpoints whose estimates (0.000943 at 68 passes, 0.00047 at 144;
// 0.000982 at 64) are at most 0.00095 and half that.
constexpr std::uint64_t PARALLEL_68_PASSES = 0x8a9d8627f5c6dc65ull;
constexpr std::uint64_t PARALLEL_144_PASSES = 0xcf8978a7884b9ac2ull;

// With the stop level set high through the registry, the run stops by
// itself at the checkpoint vesk-render's --noise-target 0.00095 stops at, on
// its picture, titled with vesk-render's figure and the sign; it stays
// there, and a click goes on to the stop at half the level.
TEST(ConvergeDialogTest, StopsCleanOnTheParallelModesPictureAndAClickGoesOnToHalfTheLevel) {
    TestSettingsKey key;
    const std::wstring level = L"0.00095";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, TestSettingsKey::KEY, L"CleanNoise", REG_SZ, level.c_str(),
                              DWORD((level.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ConvergeRun::Settings settings;
    settings.threads = 2;
    ConvergeRun::SetDefaultSettings(&settings);
    WatchedConvergeDialog dialog;
    dialog.SetConverge(true);
    struct Stop {
        std::wstring title;
        std::uint64_t hash = 0;
        std::wstring titleLater;  // half a second on
        std::uint64_t hashLater = 0;
    };
    Stop stops[2];
    int stopsSeen = 0;
    std::vector<std::pair<int, std::wstring>> running;  // the stops seen before, a title between
    std::function<void()> poll;
    DWORD stoppedAt = 0;
    const DWORD deadline = GetTickCount() + 240000;
    RunModal(dialog, [&](HWND w) {
        PostClick(w, IDC_RENDER);
        poll = [&, w] {
            const std::wstring title = WindowText(w);
            Stop& stop = stops[stopsSeen];
            if (stoppedAt == 0) {
                if (title.size() > 1 && title.substr(title.size() - 1) == L"済") {
                    stop.title = title;
                    stop.hash = dialog.ShownHash();
                    stoppedAt = GetTickCount();
                } else if (running.empty() || running.back().second != title) {
                    running.emplace_back(stopsSeen, title);
                }
            } else if (GetTickCount() - stoppedAt > 500) {
                stop.titleLater = title;
                stop.hashLater = dialog.ShownHash();
                stoppedAt = 0;
                if (++stopsSeen == 2) {
                    PostClick(w, IDOK);
                    return;
                }
                PostClick(w, IDC_RENDER);
            }
            if (GetTickCount() > deadline) PostClick(w, IDOK);
            else testing::RunSoon(poll);
        };
        testing::RunSoon(poll);
    }, 250000);  // its own deadline ends it first: about 75 s on two threads
    ConvergeRun::SetDefaultSettings(nullptr);

    std::string titles;
    for (const auto& [stopsBefore, title] : running) titles += ::testing::PrintToString(title) + " ";
    ASSERT_EQ(stopsSeen, 2) << "titles: " << titles;
    EXPECT_EQ(stops[0].title, L"69回目 \u2014 noise 0.000943, clean 済");
    EXPECT_EQ(stops[0].hash, PARALLEL_68_PASSES) << std::hex << stops[0].hash;
    EXPECT_EQ(stops[1].title, L"145回目 \u2014 noise 0.00047, clean 済");
    EXPECT_EQ(stops[1].hash, PARALLEL_144_PASSES) << std::hex << stops[1].hash;
    for (const Stop& stop : stops) {
        // Resting: nothing new, though the dialog's timer asked.
        EXPECT_EQ(stop.titleLater, stop.title);
        EXPECT_EQ(stop.hashLater, stop.hash);
    }
    // On the way: the rate, then the estimate once there is one; "clean"
    // only below the first level, that is after the first stop.
    bool estimated = false;
    for (const auto& [stopsBefore, title] : running) {
        SCOPED_TRACE(::testing::PrintToString(title));
        const std::size_t dash = title.find(L" \u2014 ");
        if (dash == std::wstring::npos) continue;  // a click's, before the first picture
        const std::wstring readout = title.substr(dash + 3);
        EXPECT_NE(readout.find(L" passes/s"), std::wstring::npos);
        // The first estimate is at 64 passes, under the title 65回目.
        EXPECT_EQ(readout.find(L"noise ") != std::wstring::npos, std::stoi(title) > 64);
        EXPECT_EQ(readout.find(L", clean") != std::wstring::npos, stopsBefore > 0);
        estimated = estimated || readout.find(L"noise ") != std::wstring::npos;
    }
    EXPECT_TRUE(estimated) << "no title with the estimate before the stops";
}

}  // namespace
}  // namespace vesk
