// The resources of Vesk.exe itself, read from the file beside this program:
// the version block through the version API, the icon's images and the two
// dialog templates.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ui/resource.h"

namespace vesk {
namespace {

// MAKELANGID puts the sublanguage above the ten bits of the primary language: 1 << 10 | 0x11 is
// 0x0411. The version block's translation and the name of its string table carry the same number.
constexpr WORD JAPANESE = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

// The project's version, major first, as CMake has it.
constexpr DWORD VERSION[4] = {VESK_VERSION_PARTS};

// "1, 0, 0, 1": the version block's text form.
std::wstring VersionText() {
    std::wstring text;
    // The separator is chosen from the text as it stands before the part is appended, so the first
    // part gets none.
    for (DWORD part : VERSION) text += (text.empty() ? L"" : L", ") + std::to_wstring(part);
    return text;
}

std::wstring VeskPath() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    // The + 1 keeps the separator in the directory. With no separator at all, npos + 1 wraps to 0
    // and the bare file name is left.
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"Vesk.exe";
}

// Each test gets its own load of the file. Resource() reads through that handle, while the version
// test goes by path, as the version API asks for a file name.
class VeskResources : public ::testing::Test {
protected:
    void SetUp() override {
        // As a data file the program is only mapped for its resources: its entry point does not
        // run and its imports are not resolved.
        module = LoadLibraryExW(VeskPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << "Vesk.exe is expected beside the tests";
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after the assertion in SetUp has failed, and the handle
        // is then still null.
        if (module) FreeLibrary(module);
    }

    // The bytes of one resource in Japanese; empty if there is none.
    std::vector<std::uint8_t> Resource(LPCWSTR type, UINT id) const {
        HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), JAPANESE);
        if (found == nullptr) return {};
        // LockResource gives a pointer into the mapped module, which needs no release of its own.
        // The bytes are copied out, so the vector does not depend on the module staying loaded.
        const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
        return {data, data + SizeofResource(module, found)};
    }

    HMODULE module = nullptr;
};

TEST_F(VeskResources, AllAreJapanese) {
    struct Case {
        LPCWSTR type;
        UINT id;
    };
    // The types are given as numbers through MAKEINTRESOURCEW, which is wide whatever the UNICODE
    // setting. Strings are stored in blocks of sixteen numbered from 1, so a string numbered 100
    // would be in block 100 / 16 + 1 = 7.
    const Case cases[] = {
        {MAKEINTRESOURCEW(5), IDD_ABOUTBOX},          // RT_DIALOG
        {MAKEINTRESOURCEW(5), IDD_RENDER_DIALOG},
        {MAKEINTRESOURCEW(6), IDS_ABOUTBOX / 16 + 1},  // RT_STRING
        {MAKEINTRESOURCEW(14), IDR_MAINFRAME},         // RT_GROUP_ICON
        {MAKEINTRESOURCEW(16), 1},                     // RT_VERSION
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Resource(c.type, c.id).empty()) << "type " << LOWORD(c.type) << ", number " << c.id;
}

TEST_F(VeskResources, VersionBlockHoldsEveryValue) {
    const std::wstring path = VeskPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // A size of zero means that the version block could not be found or read, and nothing below
    // would have data to work on.
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    // VerQueryValueW hands back pointers into block rather than copies, so block must outlive
    // fixed, translation and each text below.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Two parts share a DWORD, the earlier one in the upper half: 1, 0, 0, 1 gives high 0x00010000
    // and low 0x00000001.
    const DWORD high = VERSION[0] << 16 | VERSION[1], low = VERSION[2] << 16 | VERSION[3];
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 4u);
    EXPECT_EQ(fixed->dwFileType, 1u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // The length here is in bytes: four are exactly one pair of WORDs, language then code page. A
    // second translation would make it eight.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0411);
    EXPECT_EQ(translation[1], 0x04B0);

    struct Value {
        const wchar_t* key;
        std::wstring text;
    };
    const Value values[] = {
        {L"CompanyName", L""},
        {L"FileDescription", L"Vesk MFC ｱﾌﾟﾘｹｰｼｮﾝ"},
        {L"FileVersion", VersionText()},
        {L"InternalName", L"Vesk"},
        {L"LegalTrademarks", L""},
        {L"OriginalFilename", L"Vesk.EXE"},
        {L"ProductName", L"Vesk ｱﾌﾟﾘｹｰｼｮﾝ"},
        {L"ProductVersion", VersionText()},
    };
    for (const Value& v : values) {
        // The table's name is the translation pair above in hexadecimal, language 0411 followed by
        // code page 04B0, so the two must change together.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041104B0\\") + v.key;
        wchar_t* text = nullptr;
        UINT units = 0;
        // The result is kept and only expected, not asserted, so that one missing key does not
        // hide the others. The text is read only if found, as the pointer is null otherwise.
        const bool found = VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &units);
        EXPECT_TRUE(found) << "no " << testing::PrintToString(std::wstring(v.key));
        if (found) {
            // For a string the length counts characters, not bytes. wcsnlen stops at the
            // terminator or at that count, whichever comes first, so the terminator stays out of
            // the comparison.
            EXPECT_EQ(std::wstring(text, wcsnlen(text, units)), v.text);
        }
    }
}

TEST_F(VeskResources, IconHasTwoSixteenColourImages) {
#pragma pack(push, 2)
    // Packed to two bytes an entry takes 4 + 2 * 2 + 4 + 2 = 14 bytes, as in the resource. Default
    // packing would round it up to 16 and put the second entry at the wrong offset.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::vector<std::uint8_t> group = Resource(MAKEINTRESOURCEW(14), IDR_MAINFRAME);
    // The group starts with three WORDs, the last of which, at offset 4, is the number of images.
    // Two entries make the whole 6 + 2 * 14 = 34 bytes.
    ASSERT_GE(group.size(), 6u);
    WORD count;
    std::memcpy(&count, &group[4], 2);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(group.size(), 6u + 2 * sizeof(GroupEntry));

    // The order counts: entry k of the group must be the image of size sizes[k].
    const int sizes[] = {32, 16};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(sizes[k]);
        GroupEntry entry;
        std::memcpy(&entry, &group[6 + k * sizeof(GroupEntry)], sizeof entry);
        EXPECT_EQ(entry.width, sizes[k]);
        EXPECT_EQ(entry.height, sizes[k]);
        EXPECT_EQ(entry.colours, 16);
        EXPECT_EQ(entry.bitCount, 4);

        // The group only describes the images; each one is a resource of its own, found by the
        // number in its entry.
        const std::vector<std::uint8_t> image = Resource(MAKEINTRESOURCEW(3), entry.id);  // RT_ICON
        // The 64 bytes are the palette, sixteen colours of four bytes each, between the header and
        // the pixels.
        ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER) + 64);
        BITMAPINFOHEADER header;
        std::memcpy(&header, image.data(), sizeof header);
        EXPECT_EQ(header.biWidth, sizes[k]);
        EXPECT_EQ(header.biHeight, 2 * sizes[k]);  // colour image and mask
        EXPECT_EQ(header.biBitCount, 4);
        // A picture, not a blank: several of the 16 colours are used.
        std::set<int> used;
        const std::size_t pixels = sizeof header + 16 * 4;
        // At four bits a pixel a byte holds two, so the colour image takes 32 * 32 / 2 = 512 bytes
        // or 16 * 16 / 2 = 128. Its rows of 16 or 8 bytes are already multiples of four and have
        // no padding to skip. The mask after it is not counted.
        for (std::size_t i = 0; i < std::size_t(sizes[k] * sizes[k] / 2); ++i) {
            used.insert(image[pixels + i] >> 4);
            used.insert(image[pixels + i] & 15);
        }
        EXPECT_GE(used.size(), 6u);
    }
}

// Reads a dialog template, plain or extended; past the end it reads zeros
// (and says so in overrun), so that a short resource fails, never crashes.
struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end = nullptr;
    bool overrun = false;
    WORD Word() {
        // Zero is set first because Take leaves its target untouched when it reports an overrun.
        WORD w = 0;
        Take(&w, 2);
        return w;
    }
    DWORD Dword() {
        DWORD d = 0;
        Take(&d, 4);
        return d;
    }
    void Take(void* out, std::size_t n) {
        if (end != nullptr && std::size_t(end - p) < n) overrun = true;
        else std::memcpy(out, p, n);
        p += n;
    }
    // A string, or an ordinal as "#n".
    std::wstring Text() {
        // The first word decides: 0xFFFF announces an ordinal in the next word, zero is an empty
        // string, and anything else is the first character of a string that runs to a zero word.
        // The words FFFF 0080 thus read as "#128".
        WORD first = Word();
        if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
        std::wstring s;
        for (WORD c = first; c != 0; c = Word()) s += wchar_t(c);
        return s;
    }
    // This rounds the address, not the offset. The two agree because the template starts at the
    // front of a vector, whose storage is aligned to at least four bytes.
    void Align() {
        while (reinterpret_cast<std::uintptr_t>(p) % 4) ++p;
    }
};

// One form for the controls of both kinds of template. The kind is a class name or an ordinal as
// Reader::Text gives it: "#128" is the button class and "#130" the static one.
struct Control {
    int id;
    std::wstring kind, text;
    short x, y, cx, cy;
    DWORD style;
    bool operator==(const Control&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Control;
// without it a failed comparison would print raw bytes.
void PrintTo(const Control& c, std::ostream* os) {
    *os << c.id << " " << ::testing::PrintToString(c.kind) << " " << ::testing::PrintToString(c.text) << " at "
        << c.x << "," << c.y << " " << c.cx << "x" << c.cy << " style 0x" << std::hex << c.style;
}

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;

// Builds the bytes of an extended dialog template, to set beside the bytes
// read: a failure then shows both whole.
struct Writer {
    std::vector<std::uint8_t> bytes;
    // Low byte first, as the resource stores it: 0x1234 becomes 34 12.
    void Word(WORD w) { bytes.insert(bytes.end(), {std::uint8_t(w), std::uint8_t(w >> 8)}); }
    void Dword(DWORD d) {
        Word(WORD(d));
        Word(WORD(d >> 16));
    }
    void Byte(std::uint8_t b) { bytes.push_back(b); }
    // "#n" as an ordinal, anything else as a string.
    void Text(const std::wstring& text) {
        // The mark matches what Reader::Text returns, so a Control can be written and read back
        // unchanged: "#128" becomes FF FF 80 00. A real string starting with "#" cannot be written
        // this way.
        if (!text.empty() && text[0] == L'#') {
            Word(0xFFFF);
            Word(WORD(std::stoi(text.substr(1))));
            return;
        }
        for (wchar_t c : text) Word(WORD(c));
        Word(0);
    }
    void Align() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
};

// Sixteen bytes a line, with their offsets.
std::string HexDump(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char cell[16];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The line break comes before each line but the first, so the dump does not end in one.
        // Byte 16 starts a second line, labelled 0010.
        if (i % 16 == 0) {
            std::snprintf(cell, sizeof cell, "%s%04zx:", i ? "\n" : "", i);
            out += cell;
        }
        std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
        out += cell;
    }
    return out;
}

// What the file holds and when it was written, to tell a file being
// relinked from a wrong resource.
std::string FileFacts(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return "cannot read its attributes";
    SYSTEMTIME at{};
    // File times are kept in UTC and this conversion applies no time zone, hence the "UTC" in the
    // text.
    FileTimeToSystemTime(&data.ftLastWriteTime, &at);
    char text[128];
    std::snprintf(text, sizeof text, "%lu bytes, written %04u-%02u-%02u %02u:%02u:%02u.%03u UTC", data.nFileSizeLow,
                  at.wYear, at.wMonth, at.wDay, at.wHour, at.wMinute, at.wSecond, at.wMilliseconds);
    return text;
}

// The template is checked twice: as a whole against the bytes Writer builds, then field by field
// through Reader, so that a failure also names the field. Both checks take the controls from the
// same list.
TEST_F(VeskResources, RenderDialogTemplate) {
    const std::vector<Control> expected = {
        {IDOK, L"#128", L"OK", 7, 7, 50, 14, CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {IDCANCEL, L"#128", L"ｷｬﾝｾﾙ", 7, 28, 50, 14, CHILD | WS_TABSTOP | BS_PUSHBUTTON},
        {IDC_RENDER, L"#128", L"Render", 7, 49, 51, 28, CHILD | WS_TABSTOP | BS_PUSHBUTTON},
    };
    Writer w;
    w.Word(1);
    w.Word(0xFFFF);
    w.Dword(0);
    w.Dword(WS_EX_APPWINDOW);
    w.Dword(0x90CF0040u);
    w.Word(WORD(expected.size()));
    for (WORD v : {0, 0, 326, 273}) w.Word(v);
    for (const wchar_t* text : {L"", L"", L"Vesk"}) w.Text(text);
    w.Word(9);
    w.Word(0);
    w.Byte(0);
    w.Byte(1);
    w.Text(L"ＭＳ Ｐゴシック");
    for (const Control& c : expected) {
        // Each control starts at a multiple of four. Aligning before a control, not after it,
        // leaves no padding behind the last one, which the byte comparison would notice.
        w.Align();
        w.Dword(0);
        w.Dword(0);
        w.Dword(c.style);
        for (short v : {c.x, c.y, c.cx, c.cy}) w.Word(WORD(v));
        w.Dword(DWORD(c.id));
        w.Text(c.kind);
        w.Text(c.text);
        w.Word(0);
    }

    const std::vector<std::uint8_t> bytes = Resource(MAKEINTRESOURCEW(5), IDD_RENDER_DIALOG);
    // Whatever goes wrong below, the whole of what was read is shown.
    const std::string read = HexDump(bytes);
    SCOPED_TRACE("Vesk.exe: " + FileFacts(VeskPath()) + "\nthe template read, " + std::to_string(bytes.size()) +
                 " bytes:\n" + read + "\nexpected, " + std::to_string(w.bytes.size()) + " bytes:\n" + HexDump(w.bytes));
    ASSERT_FALSE(bytes.empty());
    // Compared as a bool so that GoogleTest does not print both vectors itself; the trace above
    // already shows them in hexadecimal.
    EXPECT_TRUE(bytes == w.bytes);
    Reader r{bytes.data(), bytes.data() + bytes.size()};
    EXPECT_EQ(r.Word(), 1);       // extended template
    EXPECT_EQ(r.Word(), 0xFFFF);
    EXPECT_EQ(r.Dword(), 0u);     // help identifier
    EXPECT_EQ(r.Dword(), DWORD(WS_EX_APPWINDOW));
    EXPECT_EQ(r.Dword(), 0x90CF0040u);
    const WORD count = r.Word();
    EXPECT_EQ(short(r.Word()), 0);
    EXPECT_EQ(short(r.Word()), 0);
    EXPECT_EQ(short(r.Word()), 326);
    EXPECT_EQ(short(r.Word()), 273);
    EXPECT_EQ(r.Text(), L"");  // no menu
    EXPECT_EQ(r.Text(), L"");  // no class of its own
    EXPECT_EQ(r.Text(), L"Vesk");
    EXPECT_EQ(r.Word(), 9);    // points
    EXPECT_EQ(r.Word(), 0);    // weight
    // The italic flag and the character set are single bytes, so they are taken directly from p;
    // together they make one word.
    EXPECT_EQ(*r.p++, 0);      // not italic
    EXPECT_EQ(*r.p++, 1);      // DEFAULT_CHARSET
    EXPECT_EQ(r.Text(), L"ＭＳ Ｐゴシック");

    std::vector<Control> controls;
    for (int i = 0; i < count; ++i) {
        r.Align();
        Control c;
        r.Dword();  // help identifier
        r.Dword();  // extended style
        c.style = r.Dword();
        c.x = short(r.Word());
        c.y = short(r.Word());
        c.cx = short(r.Word());
        c.cy = short(r.Word());
        c.id = int(r.Dword());
        c.kind = r.Text();
        c.text = r.Text();
        // The word is the size of the control's creation data. The right side is evaluated first,
        // so p has already passed the word when the size is added.
        r.p += r.Word();
        controls.push_back(c);
    }
    EXPECT_EQ(controls, expected);
    EXPECT_FALSE(r.overrun);
}

TEST_F(VeskResources, AboutBoxTemplate) {
    const std::vector<std::uint8_t> bytes = Resource(MAKEINTRESOURCEW(5), IDD_ABOUTBOX);
    ASSERT_FALSE(bytes.empty());
    Reader r{bytes.data()};
    // A plain template starts directly with its style; it has no version and signature words like
    // those of the extended one.
    EXPECT_EQ(r.Dword(), 0x80C800C0u);  // a plain template
    EXPECT_EQ(r.Dword(), 0u);
    const WORD count = r.Word();
    EXPECT_EQ(short(r.Word()), 0);
    EXPECT_EQ(short(r.Word()), 0);
    EXPECT_EQ(short(r.Word()), 235);
    EXPECT_EQ(short(r.Word()), 55);
    EXPECT_EQ(r.Text(), L"");
    EXPECT_EQ(r.Text(), L"");
    EXPECT_EQ(r.Text(), L"Veskのﾊﾞｰｼﾞｮﾝ情報");
    // The plain form gives only the point size and the face, without weight, italic flag or
    // character set.
    EXPECT_EQ(r.Word(), 9);
    EXPECT_EQ(r.Text(), L"ＭＳ Ｐゴシック");

    std::vector<Control> controls;
    for (int i = 0; i < count; ++i) {
        r.Align();
        Control c;
        // The plain form has the style before the extended style and no help identifier, the
        // reverse of the extended template's order.
        c.style = r.Dword();
        r.Dword();  // extended style
        c.x = short(r.Word());
        c.y = short(r.Word());
        c.cx = short(r.Word());
        c.cy = short(r.Word());
        // The identifier is one word here, not two. Going through short turns 0xFFFF into -1, the
        // value the expected controls use.
        c.id = short(r.Word());
        c.kind = r.Text();
        c.text = r.Text();
        r.p += r.Word();
        controls.push_back(c);
    }
    // Asserted, because the checks below index up to controls[3].
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0], (Control{-1, L"#130", L"#128", 11, 17, 20, 20, CHILD | SS_ICON}));
    // The box shows only the first two parts: 1, 0, 0, 1 reads "Vesk Version 1.0".
    const std::wstring version = L"Vesk Version " + std::to_wstring(VERSION[0]) + L"." + std::to_wstring(VERSION[1]);
    EXPECT_EQ(controls[1], (Control{-1, L"#130", version, 40, 10, 119, 8,
                                    CHILD | WS_GROUP | SS_LEFT | SS_NOPREFIX}));
    // This control is checked member by member because its text only has to be present, not to
    // match a given string.
    EXPECT_EQ(controls[2].id, -1);
    EXPECT_EQ(controls[2].kind, L"#130");
    EXPECT_FALSE(controls[2].text.empty());
    EXPECT_EQ(controls[2].style, CHILD | WS_GROUP | SS_LEFT);
    EXPECT_EQ((std::vector<short>{controls[2].x, controls[2].y, controls[2].cx, controls[2].cy}),
              (std::vector<short>{40, 25, 119, 8}));
    EXPECT_EQ(controls[3], (Control{IDOK, L"#128", L"OK", 178, 7, 50, 14,
                                    CHILD | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON}));
}

}  // namespace
}  // namespace vesk
