// The dialog's picture leaving the program: as a PNG through the Windows
// Imaging Component, the converge run's unclamped average as a PFM, and the
// picture on the clipboard as a device-independent bitmap. Each file is
// written whole under a temporary name beside the target and then renamed
// over it, so that a failed save leaves an old file as it was and no part of
// a new one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "film/accumulator.h"
#include "render/engine.h"

namespace vesk {

using Bytes = std::vector<std::uint8_t>;

// 256 x 256 8-bit RGB without alpha, rows top to bottom; false, with one
// line in error, when WIC cannot make it.
bool EncodePng(const DisplayImage& image, Bytes& png, std::wstring& error);

// The average after `passes` passes, as vesk-render's --average writes it
// (little-endian floats, rows bottom to top, the value before the clamp).
Bytes EncodePfm(const film::FixedSums& sums, std::uint64_t passes);

// A packed CF_DIB: a BITMAPINFOHEADER and 24-bit rows, bottom to top.
Bytes PictureDib(const DisplayImage& image);

// `bytes` as the file `path`, replacing one that is there; false, with one
// line in error naming the file, when it could not be written whole.
bool WriteFileWhole(const std::wstring& path, const Bytes& bytes, std::wstring& error);

// PictureDib on the clipboard, in place of what was there; false, with one
// line in error, when the clipboard could not be had.
bool CopyPictureToClipboard(HWND owner, const DisplayImage& image, std::wstring& error);

}  // namespace vesk
