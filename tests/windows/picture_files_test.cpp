// The picture leaving the program: the PNG as WIC decodes it again, the PFM's
// layout, the clipboard's bitmap, a whole file or none, and the stored
// converge choice.
#include <gtest/gtest.h>

#include <objbase.h>
#include <wincodec.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ui/picture_files.h"
#include "ui/settings.h"

namespace vesk {
namespace {

// A picture in which every byte tells its pixel and channel apart.
std::unique_ptr<DisplayImage> Pattern() {
    // Pixel 5 gets the bytes 5, 0 and 38, since (5 * 7 + 3) % 251 is 38. Column and row together
    // name one pixel, so a swapped channel, a flipped row order or a shifted row changes what the
    // tests read back.
    auto image = std::make_unique<DisplayImage>();
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i) {
        image->pixels[i][0] = std::uint8_t(i % IMAGE_SIZE);        // column
        image->pixels[i][1] = std::uint8_t(i / IMAGE_SIZE);        // row
        image->pixels[i][2] = std::uint8_t((i * 7 + 3) % 251);     // neither
        image->pixels[i][3] = 0xEE;                                // never written out
    }
    return image;
}

// The PNG decoded by WIC into rows of r g b, top to bottom; empty on failure.
Bytes DecodedRgb(const Bytes& png, WICPixelFormatGUID& format) {
    // Stays empty until the pixels have really been copied, so callers must check the size before
    // indexing.
    Bytes rgb;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    UINT w = 0, h = 0;
    // Each call uses the pointer the one before it obtained, and && stops at the first failure,
    // leaving the later pointers null. The stream reads the PNG bytes in place, so `png` has to
    // outlive it.
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), DWORD(png.size()))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&w, &h)) && w == 256 && h == 256 &&
        SUCCEEDED(frame->GetPixelFormat(&format))) {
        // Three bytes per pixel and a stride of 768 fit only a 24-bit format. The format itself is
        // handed back for the caller to check.
        Bytes bgr(256 * 256 * 3);
        if (SUCCEEDED(frame->CopyPixels(nullptr, 256 * 3, UINT(bgr.size()), bgr.data()))) {
            rgb.resize(bgr.size());
            // WIC delivers blue first; swapping the outer two bytes gives the order of
            // DisplayImage.
            for (std::size_t i = 0; i < bgr.size(); i += 3) {
                rgb[i] = bgr[i + 2];
                rgb[i + 1] = bgr[i + 1];
                rgb[i + 2] = bgr[i];
            }
        }
    }
    // Released in the reverse order of creation and before COM is shut down. The null test covers
    // a chain that stopped early.
    for (IUnknown* p : {static_cast<IUnknown*>(frame), static_cast<IUnknown*>(decoder),
                        static_cast<IUnknown*>(stream), static_cast<IUnknown*>(factory)})
        if (p) p->Release();
    CoUninitialize();
    return rgb;
}

TEST(PictureFiles, ThePngHoldsEveryPixelAs8BitRgbWithoutAlpha) {
    const auto image = Pattern();
    Bytes png;
    std::wstring error;
    ASSERT_TRUE(EncodePng(*image, png, error)) << testing::PrintToString(error);
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4).
    // Beyond 33 bytes, the fixed offsets read below are all inside the buffer.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // IHDR: 256 x 256, depth 8, colour type 2 (RGB), not interlaced.
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR\0\0\1\0\0\0\1\0\x08\x02", 14), 0);
    // The IHDR data starts at offset 16, and the interlace method is its last byte, 16 + 12.
    EXPECT_EQ(png[28], 0);
    WICPixelFormatGUID format{};
    const Bytes rgb = DecodedRgb(png, format);
    // A failed decode returns no bytes, so this has to stop the test before the loop indexes them.
    ASSERT_EQ(rgb.size(), 256u * 256 * 3);
    EXPECT_TRUE(IsEqualGUID(format, GUID_WICPixelFormat24bppBGR));
    // Counted, so that a broken encoder gives one failure and not up to 196608.
    int differing = 0;
    for (int i = 0; i < 256 * 256; ++i)
        for (int c = 0; c < 3; ++c) differing += rgb[i * 3 + c] != image->pixels[i][c];
    EXPECT_EQ(differing, 0);
}

TEST(PictureFiles, ThePfmHoldsTheAverageRowsBottomToTopAsLittleEndianFloats) {
    auto sums = std::make_unique<film::FixedSums>();
    // Pixel (row 0, column 1), red; pixel (row 255, column 0), blue.
    (*sums)[(0 * 256 + 1) * 3 + 0] = film::FixedSums::ToFixed(3.0f);
    (*sums)[(255 * 256 + 0) * 3 + 2] = film::FixedSums::ToFixed(0.75f);
    // Dividing by two passes turns 3.0 into 1.5 and 0.75 into 0.375. Floats hold these values
    // exactly, so the checks below can compare for equality.
    const Bytes pfm = EncodePfm(*sums, 2);
    const std::string header = "PF\n256 256\n-1.0\n";
    ASSERT_EQ(pfm.size(), header.size() + 256u * 256 * 12);
    EXPECT_EQ(std::string(pfm.begin(), pfm.begin() + header.size()), header);
    // Builds the float from its bytes, lowest first, whatever the byte order of the host. The
    // header is 16 bytes long, so at(0, 0, 2) reads bytes 24 to 27.
    auto at = [&](int fileRow, int column, int channel) {
        std::uint32_t bits = 0;
        const std::size_t offset = header.size() + (std::size_t(fileRow) * 256 + column) * 12 + channel * 4;
        for (int b = 0; b < 4; ++b) bits |= std::uint32_t(pfm[offset + b]) << (8 * b);
        return std::bit_cast<float>(bits);
    };
    EXPECT_EQ(at(255, 1, 0), 1.5f);   // the top row comes last
    EXPECT_EQ(at(0, 0, 2), 0.375f);   // the bottom row first
    // The neighbouring column, and below it the neighbouring channel, must stay zero; an offset
    // wrong by one would show here.
    EXPECT_EQ(at(255, 0, 0), 0.0f);
    EXPECT_EQ(at(255, 1, 1), 0.0f);
}

TEST(PictureFiles, TheClipboardTakesThePictureAsA24BitDib) {
    const auto image = Pattern();
    const Bytes dib = PictureDib(*image);
    // A row is 768 bytes, already a multiple of four, so the DIB needs no row padding. With 24
    // bits there is no palette either, and the pixels follow the header directly.
    ASSERT_EQ(dib.size(), sizeof(BITMAPINFOHEADER) + 256u * 256 * 3);
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib.data(), sizeof header);
    EXPECT_EQ(header.biWidth, 256);
    EXPECT_EQ(header.biHeight, 256);  // positive: bottom row first
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, DWORD(BI_RGB));
    // Pixel (row 0, column 5) in the last row of the bitmap, blue green red.
    const std::uint8_t* top = dib.data() + sizeof header + 255 * 768 + 5 * 3;
    // By the formula in Pattern, pixel 5 holds 5, 0, 38, so the bitmap must hold 38, 0, 5.
    EXPECT_EQ(top[0], image->pixels[5][2]);
    EXPECT_EQ(top[1], image->pixels[5][1]);
    EXPECT_EQ(top[2], image->pixels[5][0]);

    std::wstring error;
    ASSERT_TRUE(CopyPictureToClipboard(nullptr, *image, error)) << testing::PrintToString(error);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The clipboard owns this handle: it is locked and copied before the clipboard closes, and not
    // freed here.
    HANDLE data = GetClipboardData(CF_DIB);
    Bytes held;
    if (data) {
        const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(data));
        // GlobalSize may round the block up, so only the expected length is taken. A shorter block
        // still fails the comparison.
        held.assign(bytes, bytes + std::min<std::size_t>(GlobalSize(data), dib.size()));
        GlobalUnlock(data);
    }
    CloseClipboard();
    EXPECT_TRUE(held == dib);
}

// The process id keeps simultaneous runs apart. The result ends in a backslash, which FilesIn and
// the tests rely on when they append a name.
std::wstring TemporaryFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring folder = std::wstring(base) + L"vesk-picture-files-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\";
}

// Lists folders as well as files, so a leftover of either kind is counted.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do
        if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..")
            names.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

Bytes Contents(const std::wstring& path) {
    Bytes bytes;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        // `c` is an int so that a byte of 0xFF is not taken for EOF.
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(std::uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

// A file written whole replaces the old one; a failed one leaves it and no
// temporary file, and says why in one line that names the file.
TEST(PictureFiles, AFileIsWrittenWholeOrNotAtAll) {
    const std::wstring folder = TemporaryFolder();
    const std::wstring path = folder + L"picture.png";
    std::wstring error;
    ASSERT_TRUE(WriteFileWhole(path, Bytes{1, 2, 3}, error)) << testing::PrintToString(error);
    // Shorter than the first write, so a file merely overwritten in place would keep the old third
    // byte.
    ASSERT_TRUE(WriteFileWhole(path, Bytes{4, 5}, error)) << testing::PrintToString(error);
    EXPECT_EQ(Contents(path), (Bytes{4, 5}));

    // A folder by the target's name cannot be replaced by a file.
    const std::wstring taken = folder + L"taken.png";
    CreateDirectoryW(taken.c_str(), nullptr);
    EXPECT_FALSE(WriteFileWhole(taken, Bytes{6}, error));
    EXPECT_NE(error.find(taken), std::wstring::npos) << testing::PrintToString(error);
    EXPECT_EQ(error.find(L'\n'), std::wstring::npos);
    EXPECT_FALSE(WriteFileWhole(folder + L"no-such-folder\\picture.png", Bytes{7}, error));
    EXPECT_NE(error.find(L"no-such-folder"), std::wstring::npos) << testing::PrintToString(error);
    const std::vector<std::wstring> left = FilesIn(folder);
    EXPECT_EQ(left.size(), 2u);  // picture.png and the folder taken.png
    EXPECT_EQ(Contents(path), (Bytes{4, 5}));
    // RemoveDirectoryW removes only empty folders, so the contents go first.
    RemoveDirectoryW(taken.c_str());
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
}

// A key of the tests' own, emptied before and after.
class SettingsTest : public ::testing::Test {
protected:
    static constexpr wchar_t KEY[] = L"Software\\Vesk-settings-test";
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, KEY);
        SetSettingsKey(KEY);
    }
    void TearDown() override {
        SetSettingsKey(nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, KEY);
    }
    // Writes the value straight to the registry, to store types and numbers that
    // WriteConvergeChoice(bool) is not asked for. A failed ASSERT leaves only this helper, not the
    // calling test.
    void Store(DWORD type, const void* data, DWORD size) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"Converge", 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
};

TEST_F(SettingsTest, TheConvergeChoiceIsKeptAsADwordAndAnyOtherValueIsNone) {
    EXPECT_FALSE(ReadConvergeChoice().has_value());  // never stored
    ASSERT_TRUE(WriteConvergeChoice(true));
    EXPECT_EQ(ReadConvergeChoice(), std::optional<bool>(true));
    ASSERT_TRUE(WriteConvergeChoice(false));
    EXPECT_EQ(ReadConvergeChoice(), std::optional<bool>(false));
    // Read without ReadConvergeChoice, because a writer and reader that agreed on a wrong type or
    // name would pass the checks above. RRF_RT_REG_DWORD makes the call fail for another type.
    DWORD stored = 0, size = sizeof stored;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, KEY, L"Converge", RRF_RT_REG_DWORD, nullptr, &stored, &size),
              ERROR_SUCCESS);
    // Any nonzero DWORD counts as true, not just 1.
    const DWORD seven = 7;
    Store(REG_DWORD, &seven, sizeof seven);
    EXPECT_EQ(ReadConvergeChoice(), std::optional<bool>(true));
    // Four bytes: the digit and its terminator, two bytes each.
    Store(REG_SZ, L"1", 4);
    EXPECT_FALSE(ReadConvergeChoice().has_value());
    // The number 1 would read as true if the type were ignored; as a QWORD it must count as no
    // choice.
    const std::uint64_t wide = 1;
    Store(REG_QWORD, &wide, sizeof wide);
    EXPECT_FALSE(ReadConvergeChoice().has_value());
}

}  // namespace
}  // namespace vesk
