// Times the render dialog's repaint under Wine: OnPaint as the render loop
// calls it, and the same OnPaint with the pixel setter swapped for one that
// only folds the colour into a sink, which leaves the program's own share of
// a repaint (the mapping and the loop). Side 256, then maximised.
//
// Each repaint is timed whole with QueryPerformanceCounter, the two kinds
// alternating so that a drift in the machine's state touches both alike;
// the messages queued meanwhile are dispatched between repaints, as the
// render loop does, and that dispatch is timed apart.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dialog_harness.h"
#include "render/engine.h"
#include "startup/startup.h"
#include "tools/whole_number.h"
#include "ui/render_dlg.h"

namespace vesk {
namespace {

class TimedRenderDlg : public CRenderDlg {
public:
    using CRenderDlg::OnPaint;
};

std::uint64_t setterCalls = 0;
COLORREF sink = 0;

COLORREF WINAPI FoldPixel(HDC, int x, int y, COLORREF colour) {
    ++setterCalls;
    sink ^= colour + COLORREF(x) + COLORREF(y);
    return colour;
}

double TicksPerMs() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(frequency.QuadPart) / 1000.0;
}

std::int64_t Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Dispatches messages until the client size has held for 300 ms (at most
// 5 s): the window manager answers a maximise a little later.
void Settle(HWND window) {
    RECT last{-1, -1, -1, -1};
    const DWORD end = GetTickCount() + 5000;
    DWORD stableSince = GetTickCount();
    while (GetTickCount() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        Pump();
        RECT now;
        GetClientRect(window, &now);
        if (!EqualRect(&now, &last)) {
            last = now;
            stableSince = GetTickCount();
        } else if (GetTickCount() - stableSince >= 300) {
            return;
        }
    }
}

struct Series {
    std::vector<double> ms;
    void Add(double v) { ms.push_back(v); }
    double Min() const { return *std::min_element(ms.begin(), ms.end()); }
    double Median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

void Measure(TimedRenderDlg& dialog, const char* label, int repaints) {
    HWND window = dialog.Handle();
    RECT client;
    GetClientRect(window, &client);
    const int w = client.right, h = client.bottom;
    const int side = std::max(0, std::min(h - 20, w - 130));

    // One of each first, untimed: the first repaint after a resize pays for
    // the new window surface.
    dialog.OnPaint();
    SetPixelSetter(&FoldPixel);
    setterCalls = 0;
    dialog.OnPaint();
    const std::uint64_t calls = setterCalls;
    SetPixelSetter(nullptr);
    Pump();

    const double perMs = TicksPerMs();
    Series whole, own, pump;
    for (int r = 0; r < repaints; ++r) {
        std::int64_t t0 = Now();
        dialog.OnPaint();
        std::int64_t t1 = Now();
        Pump();
        std::int64_t t2 = Now();
        whole.Add(double(t1 - t0) / perMs);
        pump.Add(double(t2 - t1) / perMs);

        SetPixelSetter(&FoldPixel);
        t0 = Now();
        dialog.OnPaint();
        t1 = Now();
        SetPixelSetter(nullptr);
        own.Add(double(t1 - t0) / perMs);
        Pump();
    }

    std::printf("%s: client %d x %d, side %d, %llu SetPixel calls per repaint, %d repaints\n", label, w, h, side,
                static_cast<unsigned long long>(calls), repaints);
    std::printf("  whole repaint     min %9.3f ms   median %9.3f ms\n", whole.Min(), whole.Median());
    std::printf("  program's share   min %9.3f ms   median %9.3f ms\n", own.Min(), own.Median());
    std::printf("  share             min/min %.4f   median/median %.4f\n", own.Min() / whole.Min(),
                own.Median() / whole.Median());
    std::printf("  dispatch after    min %9.3f ms   median %9.3f ms  (queued messages, not part of OnPaint)\n",
                pump.Min(), pump.Median());
    std::fflush(stdout);
}

int Run(int repaintsSmall, int repaintsMaximised) {
    // The engine's own picture after a slice, so that the colours are a
    // render's and not a flat fill.
    InitScene();
    InitRenderBuffers();
    StartRender();
    RenderStep();

    std::printf("screen %d x %d, image of pass %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                PassNumber());
    std::fflush(stdout);

    int status = 0;
    TimedRenderDlg dialog;
    testing::RunSoon([&] {
        HWND window = dialog.Handle();
        Settle(window);
        if (!testing::SetClientSize(window, 386, 276)) {
            std::fprintf(stderr, "the window did not take the client size 386 x 276\n");
            status = 1;
        }
        Settle(window);
        Measure(dialog, "side 256", repaintsSmall);

        ShowWindow(window, SW_MAXIMIZE);
        Settle(window);
        if (!IsZoomed(window)) {
            std::fprintf(stderr, "the window is not maximised\n");
            status = 1;
        }
        Measure(dialog, "maximised", repaintsMaximised);
        EndDialog(window, IDOK);
    });
    if (dialog.DoModal() != IDOK) status = 1;
    FreeScene();
    return status;
}

}  // namespace
}  // namespace vesk

// paint_timing [REPAINTS_AT_256 [REPAINTS_MAXIMISED]]
int main(int argc, char** argv) {
    using vesk::tool::WholeArgumentOrExit;
    const int small = argc > 1 ? int(WholeArgumentOrExit("paint_timing", "REPAINTS_AT_256", argv[1], 1, 100000)) : 21;
    const int maximised =
        argc > 2 ? int(WholeArgumentOrExit("paint_timing", "REPAINTS_MAXIMISED", argv[2], 1, 100000)) : 7;
    return vesk::Run(small, maximised);
}
