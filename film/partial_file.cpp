#include "film/partial_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vesk::film {
namespace {

constexpr char MAGIC[8] = {'V', 'E', 'S', 'K', 'S', 'U', 'M', '2'};
constexpr char MAGIC_1[8] = {'V', 'E', 'S', 'K', 'S', 'U', 'M', '1'};
constexpr std::size_t HEADER = 40;
constexpr std::size_t HEADER_1 = 32;  // no estimator field
constexpr std::size_t BODY = std::size_t(FixedSums::COUNT) * 16;
constexpr std::size_t FILE_SIZE = HEADER + BODY + 4;

// The file's codes, fixed whatever the enum's order becomes.
constexpr std::uint64_t PATH_CODE = 0, LIGHT_CODE = 1;

void Put(std::vector<unsigned char>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back((unsigned char)(value >> (8 * i)));
}

std::uint64_t Get(const unsigned char* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

std::uint32_t Checksum(const unsigned char* data, std::size_t size) {
    return std::uint32_t(crc32(crc32(0, nullptr, 0), data, uInt(size)));
}

}  // namespace

bool WritePartial(std::FILE* file, const PartialRun& run) {
    std::vector<unsigned char> bytes(MAGIC, MAGIC + 8);
    bytes.reserve(FILE_SIZE);
    Put(bytes, run.seed);
    Put(bytes, run.firstPass);
    Put(bytes, run.passes);
    Put(bytes, run.estimator == Estimator::Path ? PATH_CODE : LIGHT_CODE);
    for (int i = 0; i < FixedSums::COUNT; ++i) {
        Put(bytes, std::uint64_t(run.sums[i]));
        Put(bytes, std::uint64_t(run.sums[i] >> 64));
    }
    const std::uint32_t crc = Checksum(bytes.data(), bytes.size());
    for (int i = 0; i < 4; ++i) bytes.push_back((unsigned char)(crc >> (8 * i)));
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool ReadPartial(const std::string& path, PartialRun& run, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // One byte past the right size is enough to tell a longer file.
    std::vector<unsigned char> bytes(FILE_SIZE + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const auto size = std::size_t(in.gcount());
    const bool version1 = size >= 8 && std::memcmp(bytes.data(), MAGIC_1, 8) == 0;
    const std::size_t header = version1 ? HEADER_1 : HEADER;
    const std::size_t expected = header + BODY + 4;
    if (size < header || (!version1 && std::memcmp(bytes.data(), MAGIC, 8) != 0)) {
        error = path + " is not a partial file of vesk-render";
        return false;
    }
    if (size != expected) {
        error = path + " is damaged: " + (size < expected ? "truncated" : "longer than a partial file");
        return false;
    }
    const unsigned char* crc = bytes.data() + header + BODY;
    const std::uint32_t stored = std::uint32_t(crc[0] | crc[1] << 8 | crc[2] << 16 | std::uint32_t(crc[3]) << 24);
    if (stored != Checksum(bytes.data(), header + BODY)) {
        error = path + " is damaged: its checksum does not match";
        return false;
    }
    run.seed = Get(&bytes[8]);
    run.firstPass = Get(&bytes[16]);
    run.passes = Get(&bytes[24]);
    if (run.firstPass < 1 || run.passes < 1 || run.passes >= MAX_PASS_NUMBER ||
        run.firstPass > MAX_PASS_NUMBER - run.passes) {
        error = path + " is damaged: its pass range is impossible";
        return false;
    }
    const std::uint64_t estimator = version1 ? PATH_CODE : Get(&bytes[32]);
    if (estimator != PATH_CODE && estimator != LIGHT_CODE) {
        error = path + " is damaged: its estimator (" + std::to_string(estimator) + ") is none there is";
        return false;
    }
    run.estimator = estimator == PATH_CODE ? Estimator::Path : Estimator::Light;
    for (int i = 0; i < FixedSums::COUNT; ++i) {
        const unsigned char* p = &bytes[header + std::size_t(i) * 16];
        run.sums[i] = FixedSums::Value(Get(p + 8)) << 64 | Get(p);
    }
    return true;
}

bool MergeRuns(const std::vector<PartialRun>& runs, const std::vector<std::string>& names, PartialRun& merged,
               bool& gapless, std::string& error) {
    // A merge is what one run over its passes would have written, and no run
    // mixes estimators (nor could the merged file name its one).
    for (std::size_t i = 1; i < runs.size(); ++i)
        if (runs[i].estimator != runs[0].estimator) {
            error = "the partial files are of different estimators (" + names[0] + ": " +
                    EstimatorName(runs[0].estimator) + ", " + names[i] + ": " + EstimatorName(runs[i].estimator) + ")";
            return false;
        }
    std::vector<const PartialRun*> order;
    for (const PartialRun& run : runs) order.push_back(&run);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->firstPass < b->firstPass; });
    for (std::size_t i = 0; i < order.size(); ++i) {
        const PartialRun& run = *order[i];
        if (run.seed != order[0]->seed) {
            error = "the partial files are of different seeds (" + std::to_string(order[0]->seed) + " and " +
                    std::to_string(run.seed) + ")";
            return false;
        }
        if (i > 0 && order[i - 1]->firstPass + order[i - 1]->passes > run.firstPass) {
            const PartialRun& before = *order[i - 1];
            error = "the partial files overlap: passes " + std::to_string(before.firstPass) + ".." +
                    std::to_string(before.firstPass + before.passes - 1) + " and " + std::to_string(run.firstPass) +
                    ".." + std::to_string(run.firstPass + run.passes - 1);
            return false;
        }
    }
    gapless = true;
    for (std::size_t i = 1; i < order.size(); ++i)
        gapless &= order[i - 1]->firstPass + order[i - 1]->passes == order[i]->firstPass;
    merged.seed = order[0]->seed;
    merged.estimator = order[0]->estimator;
    merged.firstPass = order[0]->firstPass;
    merged.passes = 0;
    merged.sums = FixedSums();
    // Disjoint ranges below MAX_PASS_NUMBER: the total is below it too.
    for (const PartialRun* run : order) {
        merged.passes += run->passes;
        merged.sums.AddAll(run->sums);
    }
    return true;
}

}  // namespace vesk::film
