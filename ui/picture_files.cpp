/*
 * Turns the rendered picture or the converge sums into bytes in memory, then hands those bytes to
 * a file or to the clipboard. The encoders and the delivery are separate: a caller saves by
 * passing the result of EncodePng or EncodePfm to WriteFileWhole, while CopyPictureToClipboard
 * builds its own bitmap through PictureDib. Functions that can fail return false and leave one
 * line of text in the caller's error string, its system part worded by SystemText. No state is
 * kept between calls.
 */
#include "ui/picture_files.h"

#include <objbase.h>
#include <wincodec.h>

#include <bit>
#include <cstring>
#include <cwchar>

namespace vesk {
namespace {

constexpr int ROW_BYTES = IMAGE_SIZE * 3;  // a multiple of 4: no padding in either file

// An interface pointer released at the end of its scope.
template <class T>
struct ComPtr {
    // Public so that &p can be passed as an out parameter; that must happen only while it is null,
    // since an overwritten pointer would never be released.
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

// COM for the calling thread while it is needed; the dialog's thread may or
// may not have it already, and a second initialisation is counted too.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        // Balances only an initialisation that succeeded, S_FALSE included; when the thread
        // already has another apartment model the call fails and adds no count to undo.
        if (SUCCEEDED(result_)) CoUninitialize();
    }

private:
    HRESULT result_;
};

// The system's text for a Win32 code or an HRESULT, made to fit inside a one-line message: the
// trailing line break and full stop go, and inner breaks become spaces. A code without a text,
// such as 0x80041234, would read "error 0x80041234".
std::wstring SystemText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring line;
    if (n != 0) line.assign(text, n);
    // The buffer was allocated by FormatMessageW; after a failure the pointer is still null, which
    // LocalFree accepts.
    LocalFree(text);
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r' || line.back() == L' ' ||
                             line.back() == L'.'))
        line.pop_back();
    for (wchar_t& c : line)
        if (c == L'\r' || c == L'\n') c = L' ';
    if (line.empty()) {
        wchar_t number[32];
        std::swprintf(number, 32, L"error 0x%08lX", static_cast<unsigned long>(code));
        line = number;
    }
    return line;
}

// True means failure, so that calls can be chained with || and the first one that fails ends the
// chain; error is written only then.
bool Failed(HRESULT result, const wchar_t* step, std::wstring& error) {
    if (SUCCEEDED(result)) return false;
    error = std::wstring(L"cannot make the PNG (") + step + L"): " + SystemText(DWORD(result));
    return true;
}

}  // namespace

bool EncodePng(const DisplayImage& image, Bytes& png, std::wstring& error) {
    Bytes bgr(std::size_t(ROW_BYTES) * IMAGE_SIZE);
    // Reverses R, G, B to the B, G, R order of the WIC format below and drops the fourth byte of
    // each pixel.
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i)
        for (int c = 0; c < 3; ++c) bgr[std::size_t(i) * 3 + c] = image.pixels[i][2 - c];

    // Declared before the interface pointers, so destroyed after them: each is released while COM
    // is still initialised.
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    // The order matters: each step uses a pointer or state that an earlier one set up, and ||
    // keeps a later step from running on a null pointer.
    if (Failed(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.p)),
               L"imaging factory", error) ||
        Failed(CreateStreamOnHGlobal(nullptr, TRUE, &stream.p), L"stream", error) ||
        Failed(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder.p), L"encoder", error) ||
        Failed(encoder->Initialize(stream.p, WICBitmapEncoderNoCache), L"encoder", error) ||
        Failed(encoder->CreateNewFrame(&frame.p, &options.p), L"frame", error) ||
        Failed(frame->Initialize(options.p), L"frame", error) ||
        Failed(frame->SetSize(IMAGE_SIZE, IMAGE_SIZE), L"size", error))
        return false;
    // The encoder may answer with the nearest format it has; only this one
    // keeps the bytes as they are.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (Failed(frame->SetPixelFormat(&format), L"pixel format", error)) return false;
    if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        error = L"cannot make the PNG: the encoder has no 24-bit format";
        return false;
    }
    // The frame must be committed before the encoder, which then finishes the file in the stream.
    if (Failed(frame->WritePixels(IMAGE_SIZE, ROW_BYTES, UINT(bgr.size()), bgr.data()), L"pixels", error) ||
        Failed(frame->Commit(), L"frame", error) || Failed(encoder->Commit(), L"file", error))
        return false;
    STATSTG stat{};
    HGLOBAL memory = nullptr;
    // The length comes from the stream, because the memory block behind it may be larger than the
    // data written.
    if (Failed(stream->Stat(&stat, STATFLAG_NONAME), L"stream", error) ||
        Failed(GetHGlobalFromStream(stream.p, &memory), L"stream", error))
        return false;
    const void* bytes = GlobalLock(memory);
    if (!bytes) {
        error = L"cannot make the PNG: " + SystemText(GetLastError());
        return false;
    }
    // Copied out here because the stream owns the block and frees it on its release at return.
    png.assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return true;
}

// Needs passes above 0, as the sums are scaled by its reciprocal. The result is 16 header bytes
// and 256 x 256 x 12 of floats, 786,448 in all.
Bytes EncodePfm(const film::FixedSums& sums, std::uint64_t passes) {
    static constexpr char HEADER[] = "PF\n256 256\n-1.0\n";
    // Leaves out the literal's terminating zero, which would shift every float by one byte.
    Bytes pfm(HEADER, HEADER + sizeof HEADER - 1);
    pfm.reserve(pfm.size() + std::size_t(IMAGE_SIZE) * IMAGE_SIZE * 12);
    const double q = 1.0 / double(passes);
    for (int r = IMAGE_SIZE - 1; r >= 0; --r)
        for (int i = r * IMAGE_SIZE * 3; i < (r + 1) * IMAGE_SIZE * 3; ++i) {
            const auto bits = std::bit_cast<std::uint32_t>(sums.Average(i, q));
            // Lowest byte first, as the negative scale in the header declares: 1.0f, 0x3F800000,
            // goes out as 00 00 80 3F.
            for (int byte = 0; byte < 4; ++byte) pfm.push_back(std::uint8_t(bits >> (8 * byte)));
        }
    return pfm;
}

Bytes PictureDib(const DisplayImage& image) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = IMAGE_SIZE;
    header.biHeight = IMAGE_SIZE;  // bottom row first
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = DWORD(ROW_BYTES) * IMAGE_SIZE;
    // 40 header bytes and 768 x 256 of pixels, 196,648 in all; a 24-bit bitmap has no colour table
    // between them.
    Bytes dib(sizeof header + header.biSizeImage);
    std::memcpy(dib.data(), &header, sizeof header);
    std::uint8_t* out = dib.data() + sizeof header;
    for (int r = IMAGE_SIZE - 1; r >= 0; --r)
        for (int c = 0; c < IMAGE_SIZE; ++c) {
            const std::uint8_t* p = image.pixels[r * IMAGE_SIZE + c];
            *out++ = p[2];
            *out++ = p[1];
            *out++ = p[0];
        }
    return dib;
}

bool WriteFileWhole(const std::wstring& path, const Bytes& bytes, std::wstring& error) {
    // The temporary file beside the target, so that the rename stays on one volume.
    std::wstring folder = path;
    const std::size_t slash = folder.find_last_of(L"\\/");
    // Keeps the slash, so "C:\file.png" gives the root "C:\" and not the drive's current folder; a
    // bare name gives ".".
    folder = slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash + 1);
    wchar_t temporary[MAX_PATH + 16];
    // With 0 as its number GetTempFileNameW also creates the file, which reserves the name; from
    // here on each failure has to delete it.
    if (folder.size() > MAX_PATH - 14 || GetTempFileNameW(folder.c_str(), L"vsk", 0, temporary) == 0) {
        error = L"cannot save " + path + L": " + SystemText(GetLastError());
        return false;
    }
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool written = file != INVALID_HANDLE_VALUE;
    DWORD cause = written ? ERROR_SUCCESS : GetLastError();
    if (written) {
        DWORD count = 0;
        // A short count is a failure too, and the flush puts the data on disk before the rename
        // can replace the old file.
        written = WriteFile(file, bytes.data(), DWORD(bytes.size()), &count, nullptr) && count == bytes.size() &&
                  FlushFileBuffers(file);
        if (!written) cause = GetLastError();
        // Closed before the move, since the handle shares nothing and would block it; cause is
        // read earlier because this call may change the last error.
        CloseHandle(file);
    }
    if (written && !MoveFileExW(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        written = false;
        cause = GetLastError();
    }
    if (!written) {
        DeleteFileW(temporary);
        error = L"cannot save " + path + L": " + SystemText(cause);
    }
    return written;
}

bool CopyPictureToClipboard(HWND owner, const DisplayImage& image, std::wstring& error) {
    const Bytes dib = PictureDib(image);
    // The clipboard requires movable memory, hence the lock for the copy and the unlock before it
    // is handed over.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    void* to = memory ? GlobalLock(memory) : nullptr;
    if (!to) {
        error = L"cannot copy the picture: " + SystemText(GetLastError());
        if (memory) GlobalFree(memory);
        return false;
    }
    std::memcpy(to, dib.data(), dib.size());
    GlobalUnlock(memory);
    // Another program may hold the clipboard for a moment.
    bool open = false;
    // Up to ten tries with 10 ms after each failure, so a busy clipboard holds the calling thread
    // for about 100 ms at most.
    for (int attempt = 0; attempt < 10 && !(open = OpenClipboard(owner) != FALSE); ++attempt) Sleep(10);
    if (!open) {
        error = L"cannot copy the picture: the clipboard is in use (" + SystemText(GetLastError()) + L")";
        GlobalFree(memory);
        return false;
    }
    // Besides clearing the old contents, this makes owner the clipboard's owner, which
    // SetClipboardData depends on.
    EmptyClipboard();
    // On success the block belongs to the system and must not be freed or written here.
    const bool placed = SetClipboardData(CF_DIB, memory) != nullptr;
    const DWORD cause = GetLastError();
    CloseClipboard();
    if (!placed) {
        GlobalFree(memory);  // still ours: the clipboard did not take it
        error = L"cannot copy the picture: " + SystemText(cause);
    }
    return placed;
}

}  // namespace vesk
