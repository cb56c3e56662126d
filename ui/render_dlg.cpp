#include "ui/render_dlg.h"

#include <windowsx.h>
#include <commdlg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>

#include "framework/device_context.h"
#include "framework/resources.h"
#include "framework/text.h"
#include "render/engine.h"
#include "ui/about_box.h"
#include "ui/converge_run.h"
#include "ui/picture_files.h"
#include "ui/resource.h"
#include "ui/settings.h"

namespace vesk {
namespace {

const RenderEngineCalls engineCalls{StartRender, RenderStep, PassNumber, DisplayPixels};
const RenderEngineCalls* activeCalls = &engineCalls;
PixelSetter activeSetter = &::SetPixel;
IconDrawer activeIconDrawer = &::DrawIcon;

// "%lld回目" (the n-th time) in code page 932.
constexpr char TITLE_FORMAT[] = "%lld\x89\xF1\x96\xDA";
// "済" (done), the sign of a run resting at its stop.
constexpr char DONE_SIGN[] = "\x8D\xCF";

// The title for either mode: "N回目", and for a converge run after it what
// the readout has of: " — 85.3 passes/s, noise 0.00121, clean", or at a stop
// " — noise 0.000495, clean 済". The noise as vesk-render prints it, so that
// the two can be compared. The dash is no character of code page 932 (its
// nearest is U+2015), so the title is put together in UTF-16.
std::wstring Title(long long pass, const ConvergeReadout* readout = nullptr) {
    char text[160];
    std::snprintf(text, sizeof text, TITLE_FORMAT, pass);
    const std::wstring title = fw::WidenText(text);
    if (!readout) return title;
    std::string parts;
    if (!readout->stopped && readout->passesPerSecond > 0) {
        std::snprintf(text, sizeof text, "%.1f passes/s", readout->passesPerSecond);
        parts = text;
    }
    if (!std::isnan(readout->noise)) {
        std::snprintf(text, sizeof text, "%snoise %.3g", parts.empty() ? "" : ", ", readout->noise);
        parts += text;
        if (readout->clean) parts += ", clean";
    }
    if (readout->stopped) parts += std::string(" ") + DONE_SIGN;
    return parts.empty() ? title : title + L" \u2014 " + fw::WidenText(parts);
}

// The square's top-left corner in the client area, and the margin it keeps
// to the right and bottom edges.
constexpr int SQUARE_LEFT = 120;
constexpr int SQUARE_TOP = 10;
constexpr int SQUARE_MARGIN = 10;

// A converge run's next picture is asked for this long after the last one is
// painted, through a timer: a timer message comes only once the queue is
// empty, which is when Wine hands the title and the paint to the X server, so
// the pictures never crowd out the window's own work.
constexpr UINT_PTR NEXT_PICTURE_TIMER = 1;
constexpr UINT NEXT_PICTURE_MS = 40;

// Dispatches every queued message straight to its window procedure. Keyboard
// messages do not go through the dialog manager here, so during a run Enter,
// Escape and Tab do nothing; mouse input to the buttons and the frame works.
void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Each screen pixel (i, j) of a square `side` wide with the image pixel it
// shows, nearest neighbour: the image row from the screen row alone, the
// column from the screen column alone.
template <class Use>
void ForEachSquarePixel(const std::uint8_t* pixels, int side, Use use) {
    for (int j = 0; j < side; ++j) {
        const int row = (j * IMAGE_SIZE) / side;
        for (int i = 0; i < side; ++i) {
            const int column = (i * IMAGE_SIZE) / side;
            use(i, j, pixels + (row * IMAGE_SIZE + column) * 4);
        }
    }
}

// Ctrl+C reaches the focused button, not the dialog, and the dialog manager
// has no accelerators: a hook on the thread's messages, whichever loop takes
// them (the dialog manager's, an exact run's pump), turns it into the copy
// command for the dialog.
HHOOK copyKeyHook = nullptr;
HWND copyKeyDialog = nullptr;

LRESULT CALLBACK OnThreadMessage(int code, WPARAM removal, LPARAM message) {
    if (code == HC_ACTION && removal == PM_REMOVE) {
        MSG& m = *reinterpret_cast<MSG*>(message);
        if (m.message == WM_KEYDOWN && m.wParam == 'C' && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0 &&
            copyKeyDialog != nullptr && (m.hwnd == copyKeyDialog || IsChild(copyKeyDialog, m.hwnd))) {
            PostMessageW(copyKeyDialog, WM_SYSCOMMAND, IDM_COPY, 0);
            m.message = WM_NULL;
        }
    }
    return CallNextHookEx(copyKeyHook, code, removal, message);
}

bool EndsWith(const std::wstring& name, const wchar_t* end) {
    const std::size_t n = std::wcslen(end);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::towlower(name[name.size() - n + i]) != end[i]) return false;
    return true;
}

void ShowError(HWND owner, const std::wstring& error) {
    const std::wstring text = L"Vesk: " + error;
    MessageBoxW(owner, text.c_str(), L"Vesk", MB_OK | MB_ICONERROR);
}

}  // namespace

void SetRenderEngineCalls(const RenderEngineCalls* calls) { activeCalls = calls ? calls : &engineCalls; }

void SetPixelSetter(PixelSetter setter) { activeSetter = setter ? setter : &::SetPixel; }

void SetIconDrawer(IconDrawer drawer) { activeIconDrawer = drawer ? drawer : &::DrawIcon; }

POINT CentredIconOrigin(int w, int h, int cx, int cy) { return {(w - cx + 1) / 2, (h - cy + 1) / 2}; }

const fw::MessageEntry CRenderDlg::messageEntries[] = {
    fw::MapSysCommand(&CRenderDlg::OnSysCommand),
    fw::MapPaint(&CRenderDlg::OnPaint),
    fw::MapQueryDragIcon(&CRenderDlg::OnQueryDragIcon),
    fw::MapControlRange(BN_CLICKED, IDC_RENDER, IDC_RENDER, &CRenderDlg::OnRender),
    fw::MapClose(&CRenderDlg::OnClose),
    // The dialog's window class does not redraw on resize; see OnSize.
    fw::MapSize(&CRenderDlg::OnSize),
    fw::MapMessage(WM_CONVERGE_PICTURE, &CRenderDlg::OnConvergePicture),
    fw::MapMessage(WM_TIMER, &CRenderDlg::OnTimer),
    fw::MapMessage(WM_CONTEXTMENU, &CRenderDlg::OnContextMenu),
    fw::MapMessage(WM_DESTROY, &CRenderDlg::OnDestroy),
};

const fw::MessageMap CRenderDlg::messageMap{&fw::Dialog::messageMap, messageEntries};

const fw::MessageMap& CRenderDlg::GetMessageMap() const { return messageMap; }

CRenderDlg::CRenderDlg(fw::Window* parent) : fw::Dialog(IDD_RENDER_DIALOG, parent) {
    LPCSTR icon = MAKEINTRESOURCEA(IDR_MAINFRAME);
    m_hIcon = LoadIconA(fw::FindResourceModule(icon, MAKEINTRESOURCEA(14)), icon);  // RT_GROUP_ICON
}

CRenderDlg::~CRenderDlg() = default;

void CRenderDlg::SetConverge(bool converge) {
    m_converge = converge;
    if (Handle() != nullptr) GetSystemMenu(false).Check(IDM_CONVERGE, converge);
}

BOOL CRenderDlg::OnInitDialog() {
    fw::Dialog::OnInitDialog();

    if (fw::Menu menu = GetSystemMenu(false)) {
        // Groups of their own after the system's items; About's stays the last.
        menu.Append(MF_SEPARATOR);
        AppendCommands(menu);
    }

    SendMessageA(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageA(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    copyKeyDialog = Handle();
    if (!copyKeyHook) copyKeyHook = SetWindowsHookExW(WH_GETMESSAGE, &OnThreadMessage, nullptr, GetCurrentThreadId());
    return TRUE;
}

// Save and copy, the converge item, About: each group after a separator but
// the first. An item whose text is missing is left out.
void CRenderDlg::AppendCommands(fw::Menu menu) {
    struct Item {
        UINT text, id;
        bool groupStart;
    };
    const Item items[] = {
        {IDS_SAVE, IDM_SAVE, false},
        {IDS_COPY, IDM_COPY, false},
        {IDS_CONVERGE, IDM_CONVERGE, true},
        {IDS_ABOUTBOX, IDM_ABOUT, true},
    };
    bool any = false;
    for (const Item& item : items) {
        fw::NarrowString text;
        text.Load(item.text);
        if (text.empty()) continue;
        if (item.groupStart && any) menu.Append(MF_SEPARATOR);
        const UINT check = item.id == IDM_CONVERGE && m_converge ? MF_CHECKED : MF_UNCHECKED;
        menu.Append(MF_STRING | check, item.id, text.c_str());
        any = true;
    }
}

LRESULT CRenderDlg::OnDestroy(WPARAM, LPARAM) {
    if (copyKeyDialog == Handle()) {
        copyKeyDialog = nullptr;
        if (copyKeyHook) UnhookWindowsHookEx(copyKeyHook);
        copyKeyHook = nullptr;
    }
    return Default();
}

void CRenderDlg::OnSysCommand(UINT commandId, LPARAM) {
    if (!RunCommand(commandId & 0xFFF0)) Default();
}

bool CRenderDlg::RunCommand(UINT commandId) {
    switch (commandId) {
        case IDM_ABOUT: {
            // A converge run rests while the box is open, as the exact run does.
            if (m_convergeRun) m_convergeRun->SetPaused(true);
            CAboutBox about;
            about.DoModal();
            if (m_convergeRun) m_convergeRun->SetPaused(false);
            return true;
        }
        case IDM_CONVERGE:
            SetConverge(!m_converge);
            // A choice the registry will not keep still holds for this run.
            WriteConvergeChoice(m_converge);
            return true;
        case IDM_SAVE:
            SavePicture();
            return true;
        case IDM_COPY:
            CopyPicture();
            return true;
        default:
            return false;
    }
}

LRESULT CRenderDlg::OnContextMenu(WPARAM, LPARAM point) {
    HWND window = Handle();
    POINT at{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
    if (at.x == -1 && at.y == -1) {
        // From the keyboard: at the square's corner.
        at = {SQUARE_LEFT, SQUARE_TOP};
        ClientToScreen(window, &at);
    } else if (SendMessageW(window, WM_NCHITTEST, 0, point) != HTCLIENT) {
        return Default();  // the title bar's and the frame's are the system's
    }
    HMENU popup = CreatePopupMenu();
    if (!popup) return 0;
    AppendCommands(fw::Menu(popup));
    const UINT chosen = UINT(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                                            at.x, at.y, 0, window, nullptr));
    DestroyMenu(popup);
    if (chosen != 0) RunCommand(chosen);
    return 0;
}

void CRenderDlg::CopyPicture() {
    auto image = std::make_unique<DisplayImage>();
    if (m_showConverged) *image = *m_convergeImage;
    else std::memcpy(image->pixels, activeCalls->displayPixels(), sizeof image->pixels);
    std::wstring error;
    if (!CopyPictureToClipboard(Handle(), *image, error)) ShowError(Handle(), error);
}

void CRenderDlg::SavePicture() {
    // A converge run rests while the dialog is open, on a picture of every
    // pass it has done, which the title then numbers; the file is that picture.
    ConvergeRun* run = m_showConverged ? m_convergeRun.get() : nullptr;
    struct Rest {
        ConvergeRun* run;
        ~Rest() {
            if (run) run->SetPaused(false);
        }
    } rest{run};
    auto image = std::make_unique<DisplayImage>();
    std::unique_ptr<film::FixedSums> sums;
    std::uint64_t passes = 0;
    if (run) {
        run->SetPaused(true);
        run->WaitUntilRested();
        sums = std::make_unique<film::FixedSums>();
        passes = run->TakeSums(*sums);
        if (passes != 0) {
            sums->Picture(passes, *m_convergeImage);
            ShowConvergePicture(passes, run->TakeReadout());
        }
        *image = *m_convergeImage;
    } else {
        std::memcpy(image->pixels, activeCalls->displayPixels(), sizeof image->pixels);
    }

    // The average only where a converge run has one.
    static constexpr wchar_t PNG_ONLY[] = L"PNG (*.png)\0*.png\0";
    static constexpr wchar_t PNG_AND_PFM[] = L"PNG (*.png)\0*.png\0PFM, the unclamped average (*.pfm)\0*.pfm\0";
    wchar_t name[MAX_PATH * 2] = L"vesk";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Handle();
    dialog.lpstrFilter = passes != 0 ? PNG_AND_PFM : PNG_ONLY;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name;
    dialog.nMaxFile = DWORD(std::size(name));
    dialog.lpstrDefExt = L"png";
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog)) {
        const DWORD cause = CommDlgExtendedError();
        if (cause != 0) {
            wchar_t text[64];
            std::swprintf(text, 64, L"the Save dialog failed (error 0x%04lX)", static_cast<unsigned long>(cause));
            ShowError(Handle(), text);
        }
        return;  // cancelled
    }
    const std::wstring path = name;
    // The name's own extension decides; any other, the type chosen.
    const bool average = EndsWith(path, L".pfm") || (!EndsWith(path, L".png") && dialog.nFilterIndex == 2);
    Bytes bytes;
    std::wstring error;
    if (average && passes == 0) {
        ShowError(Handle(), L"cannot save " + path + L": the average is kept only by a converge run; save a .png");
        return;
    }
    if (average) bytes = EncodePfm(*sums, passes);
    else if (!EncodePng(*image, bytes, error)) {
        ShowError(Handle(), error);
        return;
    }
    if (!WriteFileWhole(path, bytes, error)) ShowError(Handle(), error);
}

HCURSOR CRenderDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

void CRenderDlg::OnRender() {
    if (m_converge) {
        RenderConverged();
        return;
    }
    // Back to the exact run: the converge run's threads go first.
    EndConvergeRun();
    m_showConverged = false;
    const RenderEngineCalls& engine = *activeCalls;
    if (m_renderDepth == MAX_RENDER_DEPTH) {
        engine.startRender();
        return;
    }
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(m_renderDepth);

    m_stopRequested = 0;
    engine.startRender();
    if (engine.renderStep() != 0) {
        do {
            SetWindowTextW(Handle(), Title(engine.passNumber()).c_str());
            PumpMessages();
            // A stop unwinds every nested run here, without painting.
            if (m_stopRequested != 0) return;
            OnPaint();
        } while (engine.renderStep() != 0);
    }
    OnPaint();
}

void CRenderDlg::RenderConverged() {
    // Exact runs on the stack (this click came through one's pump) unwind
    // without painting once this handler has returned.
    if (m_renderDepth > 0) m_stopRequested = 1;
    if (!m_convergeImage) {
        // Until the first chunk is done the square keeps what it showed.
        m_convergeImage = std::make_unique<DisplayImage>();
        std::memcpy(m_convergeImage->pixels, activeCalls->displayPixels(), sizeof m_convergeImage->pixels);
    }
    if (!m_convergeRun) {
        HWND window = Handle();
        ConvergeRun::Settings settings = ConvergeRun::DefaultSettings();
        if (const auto level = ReadCleanNoise()) settings.cleanNoise = *level;
        m_convergeRun = std::make_unique<ConvergeRun>([window] { PostMessageW(window, WM_CONVERGE_PICTURE, 0, 0); },
                                                      settings);
    }
    std::string error;
    if (!m_convergeRun->GoOn(error)) {
        const std::wstring text = fw::WidenText("Vesk: " + error);
        MessageBoxW(Handle(), text.c_str(), L"Vesk", MB_OK | MB_ICONERROR);
        return;
    }
    m_showConverged = true;
    // Going on: the readout stays until the next picture, without its stop.
    ConvergeReadout readout = m_convergeRun->TakeReadout();
    readout.stopped = false;
    SetWindowTextW(Handle(), Title(static_cast<long long>(m_convergePasses + 1), &readout).c_str());
}

// The title numbers the pass in progress, as the exact run's does, and
// after it the readout; at a stop, the pass that a Render click would start.
void CRenderDlg::ShowConvergePicture(std::uint64_t passes, const ConvergeReadout& readout) {
    m_convergePasses = passes;
    SetWindowTextW(Handle(), Title(static_cast<long long>(passes + 1), &readout).c_str());
    OnPaint();
}

LRESULT CRenderDlg::OnConvergePicture(WPARAM, LPARAM) {
    if (!m_convergeRun || !m_showConverged) return 0;
    ConvergeReadout readout;
    const std::uint64_t passes = m_convergeRun->TakePicture(*m_convergeImage, &readout);
    if (passes == 0) return 0;  // offered before the first chunk
    ShowConvergePicture(passes, readout);
    SetTimer(Handle(), NEXT_PICTURE_TIMER, NEXT_PICTURE_MS, nullptr);
    return 0;
}

LRESULT CRenderDlg::OnTimer(WPARAM id, LPARAM) {
    if (id != NEXT_PICTURE_TIMER) return Default();
    KillTimer(Handle(), NEXT_PICTURE_TIMER);
    if (m_convergeRun) m_convergeRun->AskForPicture();
    return 0;
}

void CRenderDlg::EndConvergeRun() {
    if (m_convergeRun) m_convergeRun->End();
}

void CRenderDlg::OnPaint() {
    HWND window = Handle();
    if (IsIconic(window)) {
        fw::PaintDC dc(*this);
        SendMessageA(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.Handle()), 0);
        const int cx = GetSystemMetrics(SM_CXICON);
        const int cy = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(window, &rect);
        const POINT at = CentredIconOrigin(rect.right - rect.left, rect.bottom - rect.top, cx, cy);
        activeIconDrawer(dc.Handle(), at.x, at.y, m_hIcon);
        return;
    }

    fw::Dialog::OnPaint();

    // The whole client area, not clipped to the update region: the whole
    // square is drawn every time.
    fw::ClientDC dc(*this);
    RECT rect;
    GetClientRect(window, &rect);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    int sh = h - (SQUARE_TOP + SQUARE_MARGIN);
    if (sh < 0) sh = 0;
    int sw = w - (SQUARE_LEFT + SQUARE_MARGIN);
    if (sw < 0) sw = 0;
    const int side = sh < sw ? sh : sw;

    HDC target = dc.Handle();
    if (m_showConverged) {
        // The same pixels in one call: a pixel at a time, a paint took about
        // 30 ms of the dialog's thread under Wine, every 40 ms, from the
        // workers' cores.
        m_squareBits.resize(std::size_t(side) * side);
        ForEachSquarePixel(&m_convergeImage->pixels[0][0], side, [&](int i, int j, const std::uint8_t* p) {
            m_squareBits[std::size_t(j) * side + i] = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        });
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = side;
        info.bmiHeader.biHeight = -side;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        if (side > 0)
            SetDIBitsToDevice(target, SQUARE_LEFT, SQUARE_TOP, DWORD(side), DWORD(side), 0, 0, 0, UINT(side),
                              m_squareBits.data(), &info, DIB_RGB_COLORS);
        return;
    }
    const PixelSetter setPixel = activeSetter;
    ForEachSquarePixel(activeCalls->displayPixels(), side, [&](int i, int j, const std::uint8_t* p) {
        setPixel(target, SQUARE_LEFT + i, SQUARE_TOP + j, RGB(p[0], p[1], p[2]));
    });
}

void CRenderDlg::OnClose() {
    m_stopRequested = 1;
    EndConvergeRun();
    Default();
}

void CRenderDlg::OnOK() {
    m_stopRequested = 1;
    EndConvergeRun();
    fw::Dialog::OnOK();
}

void CRenderDlg::OnCancel() {
    m_stopRequested = 1;
    EndConvergeRun();
    fw::Dialog::OnCancel();
}

// Without this, shrinking the window leaves parts of the earlier, larger
// square on screen beside the new one.
void CRenderDlg::OnSize(UINT, int, int) {
    InvalidateRect(Handle(), nullptr, TRUE);
    Default();
}

}  // namespace vesk
