// The render dialog: OK, Cancel and "Render" in a column at the left and, to
// their right, the engine's picture scaled to a square that fits the client
// area. "Render" runs the render loop inside its own handler, on the one
// thread: a slice of the engine, the pass number in the title, the queued
// messages, a repaint, and again, until OK, Cancel or a close request stops
// it; each of those also ends the dialog.
//
// With the converge item of the system menu checked, "Render" starts a
// converge run (converge_run.h) instead, on threads of its own, and returns:
// the dialog's thread only titles and paints each picture the run offers,
// the title with the run's readout (passes per second, the noise estimate)
// after the pass. The run stops by itself once the square is clean; a click
// then goes on to a lower stop.
// The item is read at each click, so a change during a run shows at the next.
// A click while a converge run goes leaves it going, with its sums, as a
// click during an exact run keeps the exact sums.
//
// The system menu's items of the program (save, copy, the converge item and
// About) are also the dialog's context menu, from a right click in the
// client area or the keyboard's menu key (Shift+F10): a window manager may
// keep the title bar's menu for itself. Ctrl+C copies the picture too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/dialog.h"

namespace vesk {

class ConvergeRun;
struct ConvergeReadout;
struct DisplayImage;

// Posted by a converge run when it has a picture for the dialog.
inline constexpr UINT WM_CONVERGE_PICTURE = WM_APP + 1;

// The engine operations the dialog drives. The real engine's unless a test
// installs others; the dialog reaches the engine only through these.
struct RenderEngineCalls {
    void (*startRender)();
    std::int32_t (*renderStep)();
    std::int32_t (*passNumber)();
    const std::uint8_t* (*displayPixels)();
};

// Installs `calls` (which must outlive their use); nullptr restores the engine's.
void SetRenderEngineCalls(const RenderEngineCalls* calls);

// What the paint sets each screen pixel with: ::SetPixel, unless the paint
// timing installs another to time the mapping and the loop on their own.
// ::SetPixel is itself reached through a pointer (the import table), so the
// program pays nothing for this.
using PixelSetter = COLORREF(WINAPI*)(HDC dc, int x, int y, COLORREF colour);

// Installs `setter`; nullptr restores ::SetPixel.
void SetPixelSetter(PixelSetter setter);

// What the minimised paint draws the icon with: ::DrawIcon, unless a test
// installs another to see where the icon goes.
using IconDrawer = BOOL(WINAPI*)(HDC dc, int x, int y, HICON icon);

// Installs `drawer`; nullptr restores ::DrawIcon.
void SetIconDrawer(IconDrawer drawer);

// How many render runs may be nested by clicks on "Render" during a run. Each
// level holds stack until its run ends; a click at the bound restarts the
// pass without nesting deeper.
inline constexpr int MAX_RENDER_DEPTH = 32;

// Where an icon of cx x cy goes to be centred in a client area of w x h:
// ((w - cx + 1) / 2, (h - cy + 1) / 2), dividing toward zero.
POINT CentredIconOrigin(int w, int h, int cx, int cy);

class CRenderDlg : public fw::Dialog {
public:
    explicit CRenderDlg(fw::Window* parent = nullptr);
    ~CRenderDlg() override;

    // The converge item's check; set before the dialog runs, it is how the
    // item starts (the /converge switch or the stored choice). Choosing the
    // item stores the new check (ui/settings.h); this does not.
    bool Converge() const { return m_converge; }
    void SetConverge(bool converge);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnSysCommand(UINT commandId, LPARAM lParam);
    LRESULT OnContextMenu(WPARAM, LPARAM point);
    LRESULT OnDestroy(WPARAM, LPARAM);
    // The program's own menu commands, from either menu; false for others.
    bool RunCommand(UINT commandId);
    void AppendCommands(fw::Menu menu);
    void SavePicture();
    void CopyPicture();
    void ShowConvergePicture(std::uint64_t passes, const ConvergeReadout& readout);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnRender();
    void OnClose();
    void OnSize(UINT sizeType, int cx, int cy);
    LRESULT OnConvergePicture(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM id, LPARAM);
    void RenderConverged();
    void EndConvergeRun();

    const fw::MessageMap& GetMessageMap() const override;
    static const fw::MessageEntry messageEntries[];
    static const fw::MessageMap messageMap;

    std::int32_t m_stopRequested = 0;
    HICON m_hIcon;
    int m_renderDepth = 0;  // render runs on the stack

    bool m_converge = false;
    // Made by the first converge run; the picture shown while m_showConverged.
    std::unique_ptr<ConvergeRun> m_convergeRun;
    std::unique_ptr<DisplayImage> m_convergeImage;
    std::uint64_t m_convergePasses = 0;  // in m_convergeImage; 0 before the run's first
    bool m_showConverged = false;
    // The converge run's square, as screen pixels, set in one call.
    std::vector<std::uint32_t> m_squareBits;
};

}  // namespace vesk
