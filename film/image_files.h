// The image files of vesk-render: the writers of its pictures, for an
// OutputSet (each writes its bytes to the stream and returns false when it
// could not, with errno holding the cause), and the readers of a reference
// picture.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "render/engine.h"

namespace vesk::film {

// 256 x 256 8-bit RGB, row 0 at the top, from the display image's elements.
bool WritePng(std::FILE* file, const DisplayImage& image);

// The running average as little-endian floats, rows bottom to top: each value
// float(sum x reciprocalPasses), as the resolve computes it before the clamp.
bool WritePfm(std::FILE* file, const AccumulationBuffer& sums, double reciprocalPasses);

// The same floats as WritePfm, as an OpenEXR file of R, G and B FLOAT
// channels (ZIP, which loses nothing), rows top to bottom as OpenEXR has them.
bool WriteExr(std::FILE* file, const AccumulationBuffer& sums, double reciprocalPasses);

// True for a name that ends in ".exr", in any case: the average and the
// reference are OpenEXR then, and PFM otherwise.
bool IsExrName(const std::string& name);

// WriteExr or WritePfm, as the name says.
bool WriteAverage(const std::string& name, std::FILE* file, const AccumulationBuffer& sums, double reciprocalPasses);

// The readers of a 256 x 256 picture, into rows top to bottom, r g b. On
// failure error holds one line naming the file. A value that is not
// finite (NaN, infinity) is refused: it would make every measurement NaN.
//   ReadPfm      a colour PFM, either byte order: its header read within a
//                bound, exactly one whitespace byte after the scale, and
//                nothing after the floats
//   ReadExr      an OpenEXR file with R, G and B channels, FLOAT or HALF
//   ReadPicture  either, as IsExrName says
bool ReadPfm(const std::string& path, std::vector<float>& rgb, std::string& error);
bool ReadExr(const std::string& path, std::vector<float>& rgb, std::string& error);
bool ReadPicture(const std::string& path, std::vector<float>& rgb, std::string& error);

}  // namespace vesk::film
