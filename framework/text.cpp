/*
 * Converts between code page 932 and UTF-16 in two calls, the first to get the size and the second
 * to fill a string of that size.
 */
#include "framework/text.h"

namespace vesk::fw {

std::wstring WidenText(std::string_view text) {
    // The conversion call rejects a zero length, so empty text is answered here.
    if (text.empty()) return {};
    const int length = int(text.size());
    // Because the length is passed explicitly, the count includes no terminator and the string's
    // size is exact.
    const int units = MultiByteToWideChar(TEXT_CODE_PAGE, 0, text.data(), length, nullptr, 0);
    std::wstring wide(std::size_t(units), L'\0');
    MultiByteToWideChar(TEXT_CODE_PAGE, 0, text.data(), length, wide.data(), units);
    return wide;
}

std::string NarrowText(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = int(text.size());
    // Once to measure, once to convert.
    const int bytes = WideCharToMultiByte(TEXT_CODE_PAGE, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(std::size_t(bytes), '\0');
    WideCharToMultiByte(TEXT_CODE_PAGE, 0, text.data(), length, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

}  // namespace vesk::fw
