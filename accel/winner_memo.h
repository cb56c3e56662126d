// The memory of first hits for rays that come again and again, as a camera's
// do when its grid of rays does not serve (one eye, a few tens of thousands
// of distinct directions): the winner of each direction, for one search
// context (the accelerator, one origin, one incoming best). It lives in a
// caller's per-thread state, never in the accelerator, which stays read-only.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#include <malloc.h>
#endif

#include "accel/scene_copy.h"

namespace vesk {

// Winners by direction, for one accelerator, one origin and one incoming best,
// in buckets chosen by the caller's hint. The camera's rays through one
// pixel take only a handful of directions, and pixels are traced in order,
// so with the pixel as the hint the buckets are read one after another
// (the processor fetches them ahead) instead of at random. The hint only
// places an entry: an answer is given only for the very same direction.
class WinnerMemo {
public:
    static constexpr std::uint32_t BUCKETS = 1u << 16;  // 8 MB: one per pixel
    static constexpr int WAYS = 5;

    // Forgets everything unless the context is the one remembered. False
    // when there is no memory for the table (every ray is then searched).
    bool Use(std::uint64_t accelerator, const Vec4& origin, float best) {
        const Context context{accelerator, Bits(origin), std::bit_cast<std::uint32_t>(best)};
        if (!buckets_) {
            buckets_.reset(NewBuckets());
            if (!buckets_) return false;
            touched_ = BUCKETS;  // fresh memory: cleared in full below
        }
        if (context == context_) return true;
        Clear();
        context_ = context;
        return true;
    }

    // Sets way to where the direction would go, or to -1 when there is no room.
    bool Find(std::uint32_t hint, const Vec4& direction, Winner& winner, int& way) const {
        const Bucket& bucket = buckets_[hint % BUCKETS];
        const Key key = Bits(direction);
        for (way = 0; way < WAYS; ++way) {
            if (bucket.code[way] == EMPTY) return false;
            if (bucket.keys[way] == key) {
                winner = Decode(bucket.code[way], bucket.t[way]);
                return true;
            }
        }
        way = -1;
        return false;
    }

    void Add(std::uint32_t hint, int way, const Vec4& direction, const Winner& winner) {
        if (way < 0 || (winner.kind != Winner::NONE && winner.index >= MAX_INDEX)) return;
        Bucket& bucket = buckets_[hint % BUCKETS];
        if (way == 0 && touched_ < FEW) touchedBuckets_[touched_] = hint % BUCKETS;
        if (way == 0) ++touched_;
        bucket.keys[way] = Bits(direction);
        bucket.t[way] = winner.t;
        bucket.code[way] = Encode(winner);
    }

private:
    using Key = std::array<std::uint32_t, 4>;
    // code: EMPTY, NOTHING (no hit), or 2 + 2 * index + (1 for a triangle).
    static constexpr std::uint16_t EMPTY = 0, NOTHING = 1;
    static constexpr std::int32_t MAX_INDEX = (0xFFFF - 2) / 2;
    struct alignas(128) Bucket {
        Key keys[WAYS];
        float t[WAYS];
        std::uint16_t code[WAYS];
    };
    static_assert(sizeof(Bucket) == 128);
    struct Context {
        std::uint64_t accelerator = 0;  // its serial number
        Key origin{};
        std::uint32_t best = 0;
        bool operator==(const Context&) const = default;
    };

    static std::uint16_t Encode(const Winner& w) {
        if (w.kind == Winner::NONE) return NOTHING;
        return std::uint16_t(2 + 2 * w.index + (w.kind == Winner::TRIANGLE ? 1 : 0));
    }
    static Winner Decode(std::uint16_t code, float t) {
        if (code == NOTHING) return {};
        return {code & 1 ? Winner::TRIANGLE : Winner::SPHERE, std::int32_t((code - 2) / 2), t};
    }

    // On large pages where the system offers them: 8 MB of 4 kB pages
    // would cost a page walk every few rays.
    static Bucket* NewBuckets() {
        constexpr std::size_t bytes = sizeof(Bucket) * BUCKETS;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
        static_assert(bytes % LARGE_PAGE == 0);
        if (void* memory = std::aligned_alloc(LARGE_PAGE, bytes)) {
            madvise(memory, bytes, MADV_HUGEPAGE);
            return static_cast<Bucket*>(memory);
        }
        return nullptr;
#elif defined(_WIN32)
        return static_cast<Bucket*>(_aligned_malloc(bytes, alignof(Bucket)));
#else
        return static_cast<Bucket*>(std::aligned_alloc(alignof(Bucket), bytes));
#endif
    }
    struct FreeBuckets {
        void operator()(Bucket* buckets) const {
#if defined(_WIN32)
            _aligned_free(buckets);
#else
            std::free(buckets);
#endif
        }
    };

    // A change of context empties only the buckets it filled when they are
    // few, so that searches from ever new origins (as in tests) stay cheap.
    static constexpr std::uint32_t FEW = 64;
    void Clear() {
        if (touched_ <= FEW) {
            for (std::uint32_t i = 0; i < touched_; ++i)
                std::fill_n(buckets_[touchedBuckets_[i]].code, WAYS, EMPTY);
        } else {
            for (std::uint32_t b = 0; b < BUCKETS; ++b) std::fill_n(buckets_[b].code, WAYS, EMPTY);
        }
        touched_ = 0;
    }

    static Key Bits(const Vec4& v) { return std::bit_cast<Key>(v); }

    std::unique_ptr<Bucket[], FreeBuckets> buckets_;
    std::uint32_t touched_ = 0;  // buckets given a first entry since the last clear
    std::uint32_t touchedBuckets_[FEW];
    Context context_;
};

}  // namespace vesk
