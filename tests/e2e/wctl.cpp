// wctl: looks at and pokes Vesk's windows from outside, as a second Win32
// process in the same Wine prefix. The end-to-end suite runs it for what X
// cannot tell: the client rectangle in Win32 terms, where a button is, which
// control has the focus, what the system menu holds, and how the dialog font
// draws a given text.
//
//   wctl geom SEL            client origin on screen, client size, iconic, zoomed
//   wctl ctl SEL ID          screen rectangle of a control
//   wctl children SEL        one line per child: id, class, style, icon?, text
//   wctl focus SEL           control id that has the keyboard focus (0: none)
//   wctl menu SEL            system menu items: id, type, state, text (hex numbers)
//   wctl sys SEL CMD [LP]    posts WM_SYSCOMMAND (both numbers hex)
//   wctl size SEL W H        sets the client size exactly
//   wctl glyphs FACE PT HEX  faces used and glyphs missing for a text
//   wctl text FACE PT W H HEX OUT
//                            draws a text centred in a W x H button face with
//                            the font a dialog template of FACE, PT would get,
//                            and writes it as a binary PPM
//   wctl menutext W H HEX [FACE] OUT
//                            the same with the menu font (its size and weight
//                            in FACE, if given), left-aligned
//   wctl menuglyphs HEX      as glyphs, for the menu font
//   wctl clipdib OUT         writes the clipboard's CF_DIB as it is (1: none)
//
// SEL is "main" (the render dialog: a visible dialog titled "Vesk", "...回目" or "...回目 — readout")
// or "about" (a visible dialog owned by the render dialog). Texts are UTF-8
// given in hex, so that the locale of the shell cannot mangle them; output is
// UTF-8. Exit status 1 means no such window, 2 a usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring FromHex(const wchar_t* hex) {
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        wchar_t pair[3] = {hex[i], hex[i + 1], 0};
        bytes.push_back(char(wcstoul(pair, nullptr, 16)));
    }
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), w.data(), n);
    return w;
}

std::wstring WindowText(HWND h) {
    wchar_t t[512] = {};
    GetWindowTextW(h, t, 512);
    return t;
}

bool IsDialog(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    return IsWindowVisible(h) && !wcscmp(cls, L"#32770");
}

bool IsMain(HWND h) {
    if (!IsDialog(h)) return false;
    std::wstring t = WindowText(h);
    // A converge run's title goes on after "回目" with its readout.
    return t == L"Vesk" || (t.size() > 2 && t.compare(t.size() - 2, 2, L"回目") == 0) ||
           t.find(L"回目 \u2014 ") != std::wstring::npos;
}

struct Search {
    bool about;
    HWND main = nullptr;
    HWND found = nullptr;
};

BOOL CALLBACK FindMain(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    if (IsMain(h)) { s->main = h; return FALSE; }
    return TRUE;
}

BOOL CALLBACK FindAbout(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    if (IsDialog(h) && GetWindow(h, GW_OWNER) == s->main) { s->found = h; return FALSE; }
    return TRUE;
}

HWND Select(const wchar_t* sel) {
    Search s{!wcscmp(sel, L"about")};
    EnumWindows(FindMain, reinterpret_cast<LPARAM>(&s));
    if (!s.about || !s.main) return s.main;
    EnumWindows(FindAbout, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The font a dialog template with DS_SETFONT asks for.
HFONT TemplateFont(const std::wstring& face, int points) {
    HDC screen = GetDC(nullptr);
    int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    return CreateFontW(height, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_DONTCARE, face.c_str());
}

HFONT MenuFont(const wchar_t* face = nullptr) {
    NONCLIENTMETRICSW m = {};
    m.cbSize = sizeof m;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
    if (face) {
        wcsncpy(m.lfMenuFont.lfFaceName, face, LF_FACESIZE - 1);
        m.lfMenuFont.lfCharSet = DEFAULT_CHARSET;
    }
    return CreateFontIndirectW(&m.lfMenuFont);
}

// Draws into a top-down 32-bit DIB and writes it as PPM.
int WriteText(HFONT font, int w, int h, const std::wstring& text, UINT format, const wchar_t* out) {
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp) return 3;
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT r = {0, 0, w, h};
    FillRect(dc, &r, GetSysColorBrush(format & DT_CENTER ? COLOR_BTNFACE : COLOR_MENU));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(format & DT_CENTER ? COLOR_BTNTEXT : COLOR_MENUTEXT));
    DrawTextW(dc, text.c_str(), -1, &r, format);
    GdiFlush();
    FILE* f = _wfopen(out, L"wb");
    if (!f) return 3;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    const auto* px = static_cast<const unsigned char*>(bits);
    for (int i = 0; i < w * h; ++i) {
        unsigned char rgb[3] = {px[4 * i + 2], px[4 * i + 1], px[4 * i]};
        fwrite(rgb, 1, 3, f);
    }
    fclose(f);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
    return 0;
}

int Glyphs(HFONT font, const std::wstring& text) {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    wchar_t used[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, used);
    std::vector<WORD> idx(text.size());
    GetGlyphIndicesW(dc, text.c_str(), int(text.size()), idx.data(), GGI_MARK_NONEXISTING_GLYPHS);
    int missing = 0;
    for (WORD g : idx) missing += g == 0xFFFF;
    printf("%s\n%d\n", Utf8(used).c_str(), missing);
    DeleteDC(dc);
    DeleteObject(font);
    return 0;
}

int Menu(HWND h) {
    HMENU m = GetSystemMenu(h, FALSE);
    int n = m ? GetMenuItemCount(m) : -1;
    for (int i = 0; i < n; ++i) {
        wchar_t t[256] = {};
        MENUITEMINFOW mi = {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
        mi.dwTypeData = t;
        mi.cch = 256;
        GetMenuItemInfoW(m, i, TRUE, &mi);
        printf("%x %x %x %s\n", mi.wID, mi.fType, mi.fState, Utf8(t).c_str());
    }
    return n < 0 ? 3 : 0;
}

BOOL CALLBACK PrintChild(HWND c, LPARAM) {
    wchar_t cls[64] = {};
    GetClassNameW(c, cls, 64);
    LONG style = GetWindowLongW(c, GWL_STYLE);
    bool icon = !wcscmp(cls, L"Static") && (style & SS_TYPEMASK) == SS_ICON &&
                SendMessageW(c, STM_GETICON, 0, 0) != 0;
    printf("%d %s %lx %d %s\n", GetDlgCtrlID(c), Utf8(cls).c_str(), style, icon, Utf8(WindowText(c)).c_str());
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const wchar_t* cmd = argv[1];
    if (!wcscmp(cmd, L"glyphs") && argc == 5) return Glyphs(TemplateFont(argv[2], _wtoi(argv[3])), FromHex(argv[4]));
    if (!wcscmp(cmd, L"menuglyphs") && argc == 3) return Glyphs(MenuFont(), FromHex(argv[2]));
    if (!wcscmp(cmd, L"text") && argc == 8)
        return WriteText(TemplateFont(argv[2], _wtoi(argv[3])), _wtoi(argv[4]), _wtoi(argv[5]), FromHex(argv[6]),
                         DT_CENTER | DT_VCENTER | DT_SINGLELINE, argv[7]);
    if (!wcscmp(cmd, L"menutext") && (argc == 6 || argc == 7))
        return WriteText(MenuFont(argc == 7 ? argv[5] : nullptr), _wtoi(argv[2]), _wtoi(argv[3]), FromHex(argv[4]),
                         DT_LEFT | DT_VCENTER | DT_SINGLELINE, argv[argc - 1]);
    if (!wcscmp(cmd, L"clipdib") && argc == 3) {
        if (!OpenClipboard(nullptr)) return 1;
        HANDLE data = GetClipboardData(CF_DIB);
        const void* bytes = data ? GlobalLock(data) : nullptr;
        int status = 1;
        if (bytes) {
            if (FILE* f = _wfopen(argv[2], L"wb")) {
                status = fwrite(bytes, 1, GlobalSize(data), f) == GlobalSize(data) ? 0 : 3;
                fclose(f);
            } else {
                status = 3;
            }
            GlobalUnlock(data);
        }
        CloseClipboard();
        return status;
    }
    if (argc < 3) return 2;
    HWND h = Select(argv[2]);
    if (!h) return 1;
    if (!wcscmp(cmd, L"geom")) {
        RECT cr;
        POINT o = {0, 0};
        GetClientRect(h, &cr);
        ClientToScreen(h, &o);
        printf("%ld %ld %ld %ld %d %d\n", o.x, o.y, cr.right, cr.bottom, IsIconic(h) ? 1 : 0, IsZoomed(h) ? 1 : 0);
    } else if (!wcscmp(cmd, L"ctl") && argc == 4) {
        HWND c = GetDlgItem(h, _wtoi(argv[3]));
        if (!c) return 1;
        RECT r;
        GetWindowRect(c, &r);
        printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    } else if (!wcscmp(cmd, L"children")) {
        EnumChildWindows(h, PrintChild, 0);
    } else if (!wcscmp(cmd, L"focus")) {
        GUITHREADINFO gi = {};
        gi.cbSize = sizeof gi;
        GetGUIThreadInfo(GetWindowThreadProcessId(h, nullptr), &gi);
        printf("%d\n", gi.hwndFocus ? GetDlgCtrlID(gi.hwndFocus) : 0);
    } else if (!wcscmp(cmd, L"menu")) {
        return Menu(h);
    } else if (!wcscmp(cmd, L"sys") && argc >= 4) {
        PostMessageW(h, WM_SYSCOMMAND, wcstoul(argv[3], nullptr, 16), argc > 4 ? wcstoul(argv[4], nullptr, 16) : 0);
    } else if (!wcscmp(cmd, L"size") && argc == 5) {
        RECT r = {0, 0, _wtoi(argv[3]), _wtoi(argv[4])};
        AdjustWindowRectEx(&r, GetWindowLongW(h, GWL_STYLE), FALSE, GetWindowLongW(h, GWL_EXSTYLE));
        SetWindowPos(h, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        return 2;
    }
    return 0;
}
