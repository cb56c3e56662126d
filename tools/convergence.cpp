#include "tools/convergence.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vesk::tool {

bool ReadReferencePfm(const std::string& path, std::vector<float>& rgb, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string magic;
    int width = 0, height = 0;
    double scale = 0.0;
    in >> magic >> width >> height >> scale;
    if (!in || in.get() == EOF || magic != "PF" || scale == 0.0) {
        error = path + " is not a colour PFM";
        return false;
    }
    if (width != IMAGE_SIZE || height != IMAGE_SIZE) {
        error = path + " is " + std::to_string(width) + " x " + std::to_string(height) + ", not 256 x 256";
        return false;
    }
    const std::size_t count = std::size_t(IMAGE_SIZE) * IMAGE_SIZE * 3;
    std::vector<unsigned char> bytes(count * 4);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (std::size_t(in.gcount()) != bytes.size()) {
        error = path + " is truncated";
        return false;
    }
    rgb.assign(count, 0.0f);
    const bool little = scale < 0.0;
    const std::size_t rowFloats = std::size_t(IMAGE_SIZE) * 3;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* b = &bytes[i * 4];
        const std::uint32_t bits = little ? b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24
                                          : b[3] | b[2] << 8 | b[1] << 16 | std::uint32_t(b[0]) << 24;
        // PFM rows run bottom to top.
        const std::size_t row = IMAGE_SIZE - 1 - i / rowFloats;
        rgb[row * rowFloats + i % rowFloats] = std::bit_cast<float>(bits);
    }
    return true;
}

std::uint64_t ConvergenceReport::NextWanted(std::uint64_t passes) const {
    const std::uint64_t power = std::uint64_t{1} << (64 - std::countl_zero(passes));  // above passes
    return power < last_ ? power : last_;
}

bool ConvergenceReport::WriteCsv(std::FILE* file) const {
    if (std::fputs("passes,seconds,rmse,relmse\n", file) < 0) return false;
    for (const ConvergencePoint& p : points_)
        if (std::fprintf(file, "%llu,%.3f,%.9g,%.9g\n", (unsigned long long)p.passes, p.seconds, p.rmse, p.relmse) < 0)
            return false;
    return true;
}

std::string ConvergenceReport::Summary() const {
    if (points_.empty()) return {};
    char text[96];
    std::snprintf(text, sizeof text, ", rmse %.6g, relmse %.6g", points_.back().rmse, points_.back().relmse);
    return text;
}

}  // namespace vesk::tool
