/*
 * Saves a run's exact sums with a checksum, reads such a file back, and merges several runs into
 * one. A file is a magic, the run's fields, a body of 16-byte sums, a second body for the odd
 * passes if the run has them, and a CRC, all numbers little-endian. ReadPartial accepts three
 * layouts told apart by the magic, and checks size and checksum before it uses any field.
 * RunMerger takes runs in any order of passes, and keeps their ranges to refuse overlaps and to
 * tell whether gaps remain.
 */
#include "film/partial_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace vesk::film {
namespace {

// The last character tells the layout: 2 has one body of sums, 1 also lacks the estimator field,
// and 3 adds the odd passes' body.
constexpr char MAGIC[8] = {'V', 'E', 'S', 'K', 'S', 'U', 'M', '2'};
constexpr char MAGIC_1[8] = {'V', 'E', 'S', 'K', 'S', 'U', 'M', '1'};
constexpr char MAGIC_3[8] = {'V', 'E', 'S', 'K', 'S', 'U', 'M', '3'};
// The 8 bytes of the magic and four 8-byte fields: seed, first pass, passes, estimator.
constexpr std::size_t HEADER = 40;
constexpr std::size_t HEADER_1 = 32;  // no estimator field
constexpr std::size_t BODY = std::size_t(FixedSums::COUNT) * 16;
constexpr std::size_t FILE_SIZE = HEADER + BODY + 4;
// The largest of the layouts, so it sizes the buffers for reading and writing alike.
constexpr std::size_t FILE_SIZE_3 = HEADER + 2 * BODY + 4;  // and the odd passes' sums

// The file's codes, fixed whatever the enum's order becomes.
constexpr std::uint64_t PATH_CODE = 0, LIGHT_CODE = 1;

// Shifts put the lowest byte first whatever the machine's own byte order: 258 is written as 2, 1
// and six zeros.
void Put(std::vector<unsigned char>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back((unsigned char)(value >> (8 * i)));
}

// The inverse of Put, from the highest byte down; in must have 8 bytes to read.
std::uint64_t Get(const unsigned char* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

std::uint32_t Checksum(const unsigned char* data, std::size_t size) {
    // The inner call gives zlib's starting value. The length is passed as a uInt, which the few
    // megabytes of a file fit.
    return std::uint32_t(crc32(crc32(0, nullptr, 0), data, uInt(size)));
}

}  // namespace

bool WritePartial(std::FILE* file, const PartialRun& run) {
    std::vector<unsigned char> bytes(MAGIC, MAGIC + 8);
    // The magic must be settled before the checksum is taken, which covers the header too.
    if (run.hasOddSums) std::memcpy(bytes.data(), MAGIC_3, 8);
    bytes.reserve(FILE_SIZE_3);
    Put(bytes, run.seed);
    Put(bytes, run.firstPass);
    Put(bytes, run.passes);
    Put(bytes, run.estimator == Estimator::Path ? PATH_CODE : LIGHT_CODE);
    for (int i = 0; i < FixedSums::COUNT; ++i) {
        // The low half goes first and then the high one, the order ReadPartial puts them together
        // in.
        Put(bytes, std::uint64_t(run.sums[i]));
        Put(bytes, std::uint64_t(run.sums[i] >> 64));
    }
    for (int i = 0; run.hasOddSums && i < FixedSums::COUNT; ++i) {
        Put(bytes, std::uint64_t(run.oddSums[i]));
        Put(bytes, std::uint64_t(run.oddSums[i] >> 64));
    }
    const std::uint32_t crc = Checksum(bytes.data(), bytes.size());
    for (int i = 0; i < 4; ++i) bytes.push_back((unsigned char)(crc >> (8 * i)));
    // True means the stream took every byte. Some may still be in its buffer, so a later flush or
    // close can fail.
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// run is filled while the checks go on, so its contents count only when this returns true.
bool ReadPartial(const std::string& path, PartialRun& run, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // One byte past the right size is enough to tell a longer file.
    std::vector<unsigned char> bytes(FILE_SIZE_3 + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Only bad() is an error here: the buffer is longer than any right file, so a good read also
    // stops at the end of the file and sets the fail bit.
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const auto size = std::size_t(in.gcount());
    const bool version1 = size >= 8 && std::memcmp(bytes.data(), MAGIC_1, 8) == 0;
    const bool version3 = size >= 8 && std::memcmp(bytes.data(), MAGIC_3, 8) == 0;
    const std::size_t header = version1 ? HEADER_1 : HEADER;
    const std::size_t bodies = version3 ? 2 * BODY : BODY;
    const std::size_t expected = header + bodies + 4;
    if (size < header || (!version1 && !version3 && std::memcmp(bytes.data(), MAGIC, 8) != 0)) {
        error = path + " is not a partial file of vesk-render";
        return false;
    }
    // The exact size is settled before the checksum and the sums are read, so every offset below
    // lies within the bytes read.
    if (size != expected) {
        error = path + " is damaged: " + (size < expected ? "truncated" : "longer than a partial file");
        return false;
    }
    const unsigned char* crc = bytes.data() + header + bodies;
    // The top byte is widened to unsigned first, since 255 << 24 does not fit an int.
    const std::uint32_t stored = std::uint32_t(crc[0] | crc[1] << 8 | crc[2] << 16 | std::uint32_t(crc[3]) << 24);
    if (stored != Checksum(bytes.data(), header + bodies)) {
        error = path + " is damaged: its checksum does not match";
        return false;
    }
    run.seed = Get(&bytes[8]);
    run.firstPass = Get(&bytes[16]);
    run.passes = Get(&bytes[24]);
    // passes is tested first so that the subtraction cannot wrap. The last pass, firstPass +
    // passes - 1, may be MAX_PASS_NUMBER - 1 at most.
    if (run.firstPass < 1 || run.passes < 1 || run.passes >= MAX_PASS_NUMBER ||
        run.firstPass > MAX_PASS_NUMBER - run.passes) {
        error = path + " is damaged: its pass range is impossible";
        return false;
    }
    // In the first layout byte 32 already belongs to the sums, and its files count as the path
    // estimator's.
    const std::uint64_t estimator = version1 ? PATH_CODE : Get(&bytes[32]);
    if (estimator != PATH_CODE && estimator != LIGHT_CODE) {
        error = path + " is damaged: its estimator (" + std::to_string(estimator) + ") is none there is";
        return false;
    }
    run.estimator = estimator == PATH_CODE ? Estimator::Path : Estimator::Light;
    const FixedSums::Value bound = SumBound(run.passes);
    for (int i = 0; i < FixedSums::COUNT; ++i) {
        const unsigned char* p = &bytes[header + std::size_t(i) * 16];
        run.sums[i] = FixedSums::Value(Get(p + 8)) << 64 | Get(p);
        if (run.sums[i] > bound) {
            error = path + " is damaged: a sum is larger than " + std::to_string(run.passes) + " passes can give";
            return false;
        }
    }
    run.hasOddSums = version3;
    for (int i = 0; version3 && i < FixedSums::COUNT; ++i) {
        const unsigned char* p = &bytes[header + BODY + std::size_t(i) * 16];
        run.oddSums[i] = FixedSums::Value(Get(p + 8)) << 64 | Get(p);
        // An odd sum is part of the whole, and the noise estimate subtracts it from the whole to
        // get the even passes.
        if (run.oddSums[i] > run.sums[i]) {
            error = path + " is damaged: a sum of its odd passes is larger than the sum of all";
            return false;
        }
    }
    return true;
}

bool RunMerger::Add(const PartialRun& run, const std::string& name, std::string& error) {
    // A merge is what one run over its passes would have written, and no run
    // mixes estimators (nor could the merged file name its one).
    if (ranges_.empty()) {
        firstName_ = name;
        merged_.seed = run.seed;
        merged_.estimator = run.estimator;
        merged_.firstPass = run.firstPass;
        // The first run is added by the same code as the rest, so the passes and sums start at
        // zero and hasOddSums at true, which the first run without odd sums clears for good.
        merged_.passes = 0;
        merged_.sums = FixedSums();
        merged_.hasOddSums = true;
        merged_.oddSums = FixedSums();
        oddPasses_ = 0;
    } else if (run.estimator != merged_.estimator) {
        error = "the partial files are of different estimators (" + firstName_ + ": " +
                EstimatorName(merged_.estimator) + ", " + name + ": " + EstimatorName(run.estimator) + ")";
        return false;
    } else if (run.seed != merged_.seed) {
        error = "the partial files are of different seeds (" + std::to_string(merged_.seed) + " and " +
                std::to_string(run.seed) + ")";
        return false;
    }
    // The ranges met so far, by first pass: the new one must fit between its neighbours.
    const std::uint64_t end = run.firstPass + run.passes;
    // ranges_ maps a first pass to the pass after its last. Its ranges are disjoint, so only the
    // nearest on each side can overlap the new one. With 1..64 and 129..192 held as 1 to 65 and
    // 129 to 193, a run of 65..128 has end 129 and fits exactly. These refusals come before
    // ranges_ or the sums change.
    const auto after = ranges_.lower_bound(run.firstPass);
    auto overlap = [&](std::uint64_t first, std::uint64_t last, std::uint64_t otherFirst, std::uint64_t otherLast) {
        error = "the partial files overlap: passes " + std::to_string(first) + ".." + std::to_string(last - 1) +
                " and " + std::to_string(otherFirst) + ".." + std::to_string(otherLast - 1);
        return false;
    };
    if (after != ranges_.end() && after->first < end)
        return overlap(run.firstPass, end, after->first, after->second);
    if (after != ranges_.begin()) {
        const auto before = std::prev(after);
        if (before->second > run.firstPass) return overlap(before->first, before->second, run.firstPass, end);
    }
    ranges_.emplace(run.firstPass, end);
    // Disjoint ranges below MAX_PASS_NUMBER total fewer passes than it, and
    // each file's sums are within SumBound of its passes, so the total is
    // within SumBound of theirs, below 2^120; checked all the same, since a
    // wrapped sum would be a wrong picture without a word.
    merged_.passes += run.passes;
    merged_.firstPass = std::min(merged_.firstPass, run.firstPass);
    const FixedSums::Value bound = SumBound(merged_.passes);
    for (int i = 0; i < FixedSums::COUNT; ++i) {
        const FixedSums::Value sum = merged_.sums[i] + run.sums[i];
        // An unsigned sum that wrapped is smaller than either of its terms, which the first test
        // catches.
        if (sum < run.sums[i] || sum > bound) {
            error = "the sums of " + name + " and those before it would overflow";
            return false;
        }
        merged_.sums[i] = sum;
    }
    // Odd sums are within the sums, so they cannot overflow where those did not.
    merged_.hasOddSums = merged_.hasOddSums && run.hasOddSums;
    // Counted from the run's own pass numbers, as blocks are numbered over the whole run: 1..64
    // holds 32 odd passes, 33..64 none.
    oddPasses_ += OddPasses(run.firstPass, run.passes);
    for (int i = 0; merged_.hasOddSums && i < FixedSums::COUNT; ++i) merged_.oddSums[i] += run.oddSums[i];
    return true;
}

bool RunMerger::Gapless() const {
    for (auto it = ranges_.begin(); it != ranges_.end() && std::next(it) != ranges_.end(); ++it)
        if (it->second != std::next(it)->first) return false;
    return true;
}

}  // namespace vesk::film
