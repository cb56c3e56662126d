#include "sampling/sample_numbers.h"

namespace vesk::film {
namespace {

// SplitMix64's finaliser: every input bit reaches every output bit.
std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::uint32_t Reverse(std::uint32_t x) {
    x = __builtin_bswap32(x);
    x = ((x & 0x0f0f0f0fu) << 4) | ((x >> 4) & 0x0f0f0f0fu);
    x = ((x & 0x33333333u) << 2) | ((x >> 2) & 0x33333333u);
    return ((x & 0x55555555u) << 1) | ((x >> 1) & 0x55555555u);
}

// Both halves of x, each reversed on its own, in one go: the halves trade
// places in a 64-bit reversal, so they are swapped first.
std::uint64_t ReverseHalves(std::uint64_t x) {
    x = __builtin_bswap64((x << 32) | (x >> 32));
    x = ((x & 0x0f0f0f0f0f0f0f0full) << 4) | ((x >> 4) & 0x0f0f0f0f0f0f0f0full);
    x = ((x & 0x3333333333333333ull) << 2) | ((x >> 2) & 0x3333333333333333ull);
    return ((x & 0x5555555555555555ull) << 1) | ((x >> 1) & 0x5555555555555555ull);
}

// The scramble's hash, on bits in reversed order (see OwenScramble), in two
// steps: its first step depends on x alone, so that a caller hashing one x
// under many keys takes it once.
std::uint32_t HashFirstStep(std::uint32_t x) { return x ^ x * 0x3d20adeau; }
std::uint32_t HashRest(std::uint32_t x, std::uint32_t key) {
    x += key;
    x *= (key >> 16) | 1u;
    x ^= x * 0x05526c56u;
    x ^= x * 0x53a22864u;
    return x;
}
std::uint32_t HashReversed(std::uint32_t x, std::uint32_t key) { return HashRest(HashFirstStep(x), key); }

// The second dimension of Sobol's sequence with its bits reversed, a byte of
// the index at a time: direction numbers of polynomial x + 1, v_0 = 1/2 and
// v_k = v_(k-1) ^ v_(k-1) / 2.
struct SecondTable {
    std::uint32_t byte[4][256];
    constexpr SecondTable() : byte{} {
        std::uint32_t v[32] = {0x80000000u};
        for (int k = 1; k < 32; ++k) v[k] = v[k - 1] ^ (v[k - 1] >> 1);
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 256; ++i)
                for (int k = 0; k < 8; ++k)
                    if (i >> k & 1) byte[b][i] ^= ReverseConst(v[8 * b + k]);
    }
    static constexpr std::uint32_t ReverseConst(std::uint32_t x) {
        std::uint32_t r = 0;
        for (int i = 0; i < 32; ++i) r |= (x >> i & 1u) << (31 - i);
        return r;
    }
};
constexpr SecondTable SECOND = SecondTable();

// The second dimension (reversed) of index Reverse(h), read from h's own
// bytes (the map is linear over the bits, as Reverse is), so that it need not
// wait for Reverse(h): h's byte b, reversed, is byte 3 - b of Reverse(h).
struct SecondOfReversedTable {
    std::uint32_t byte[4][256];
    constexpr SecondOfReversedTable() : byte{} {
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 256; ++i) {
                int reversed = 0;
                for (int k = 0; k < 8; ++k) reversed |= (i >> k & 1) << (7 - k);
                byte[b][i] = SECOND.byte[3 - b][reversed];
            }
    }
};
constexpr SecondOfReversedTable SECOND_OF_REVERSED = SecondOfReversedTable();

std::uint32_t SecondOfReversed(std::uint32_t h) {
    return SECOND_OF_REVERSED.byte[0][h & 255] ^ SECOND_OF_REVERSED.byte[1][h >> 8 & 255] ^
           SECOND_OF_REVERSED.byte[2][h >> 16 & 255] ^ SECOND_OF_REVERSED.byte[3][h >> 24];
}

// Three 32-bit keys from one mix, for pair: the shuffle's, x's and (through
// a further product) y's.
std::uint64_t KeysOf(std::uint64_t pixelKey, int pair) {
    return Mix(pixelKey + std::uint64_t(pair + 1) * 0x9e3779b97f4a7c15ull);
}

// The two halves of 64 bits as a pair of numbers in [0, 1).
SampleNumbers::Pair PairOf(std::uint64_t bits) {
    constexpr double TO_UNIT = 0x1p-32;
    return {double(std::uint32_t(bits)) * TO_UNIT, double(std::uint32_t(bits >> 32)) * TO_UNIT};
}

// Each step of HashReversed is a bijection whose output bit i depends only on
// input bits 0..i (additions, odd products, x ^ x * even), so with the bits
// reversed around it, each digit of the fraction is permuted by a function of
// the digits above it alone: a nested (Owen) scramble, which keeps every
// elementary interval of the point set an elementary interval.
// OwenScramble(bits, key) is Reverse(HashReversed(Reverse(bits), key)); the
// pass's index is scrambled under a key per pair, so the part of that which
// does not depend on the key is made once per sample (hashedIndex_).

}  // namespace

SampleNumbers::SampleNumbers(std::uint64_t seed, std::uint32_t pixel, std::uint64_t pass)
    : pixelKey_(Mix(Mix(seed ^ Mix((pass - 1) >> 32)) ^ pixel)),
      hashedIndex_(HashFirstStep(Reverse(std::uint32_t(pass - 1)))),
      pass_(pass),
      keys_(KeysOf(pixelKey_, 0)) {}

SampleNumbers::Pair SampleNumbers::Next2D() {
    const int pair = pair_++;
    if (pair >= STRATIFIED_PAIRS) return Hashed(pair);
    // The keys were made a call ahead, off the path from them to the point;
    // the next pair's are made now, while this point is worked out.
    const std::uint64_t keys = keys_;
    keys_ = KeysOf(pixelKey_, pair + 1);
    return Stratified(keys, hashedIndex_);
}

SampleNumbers::Later SampleNumbers::Reserve() {
    const int pair = pair_++;
    if (pair < STRATIFIED_PAIRS) keys_ = KeysOf(pixelKey_, pair + 1);
    return {pair};
}

SampleNumbers::Pair SampleNumbers::At(Later later) const {
    return later.pair >= STRATIFIED_PAIRS ? Hashed(later.pair)
                                          : Stratified(KeysOf(pixelKey_, later.pair), hashedIndex_);
}

SampleNumbers::Pair SampleNumbers::InGroup(Later later, int k, int count) const {
    const std::uint64_t point = (pass_ - 1) * std::uint64_t(count) + std::uint64_t(k);
    if (later.pair >= STRATIFIED_PAIRS) {
        return PairOf(Mix(pixelKey_ ^ Mix(point * 0xd1b54a32d192ed03ull + std::uint64_t(later.pair))));
    }
    // As for passes, every 2^32 points the scramble starts anew (Mix(0) is
    // 0: below that, the pair's own keys).
    return Stratified(KeysOf(pixelKey_ ^ Mix(point >> 32), later.pair),
                      HashFirstStep(Reverse(std::uint32_t(point))));
}

SampleNumbers::Pair SampleNumbers::Hashed(int pair) const {
    return PairOf(Mix(pixelKey_ ^ Mix(pass_ * 0x9e3779b97f4a7c15ull + std::uint64_t(pair))));
}

SampleNumbers::Pair SampleNumbers::Stratified(std::uint64_t keys, std::uint32_t hashedIndex) const {
    const std::uint32_t more = std::uint32_t(keys >> 32) * 0x2c1b3c6du ^ std::uint32_t(keys) * 0x297a2d39u;
    // A shuffle of the passes of the same nested kind: the first 2^k passes
    // still take one aligned block of 2^k points, so they stay stratified.
    // The point j is (Reverse(j), the second dimension), each Owen-scrambled,
    // with the reversals that cancel left out; index is the shuffled pass,
    // and shuffled the same with its bits reversed.
    const std::uint32_t shuffled = HashRest(hashedIndex, std::uint32_t(keys));
    const std::uint32_t index = Reverse(shuffled);
    const std::uint64_t point = ReverseHalves(std::uint64_t(HashReversed(SecondOfReversed(shuffled), more)) << 32 |
                                              HashReversed(index, std::uint32_t(keys >> 32)));
    return PairOf(point);
}

}  // namespace vesk::film
