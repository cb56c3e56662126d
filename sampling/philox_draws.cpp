/*
 * Hashes the counter under the key into one block of eight draws.
 */
#include "sampling/philox_draws.h"

namespace vesk::film {

void PhiloxDraws::Generate(std::uint16_t (&block)[BLOCK]) const {
    const r123::Philox4x32::ctr_type words = r123::Philox4x32{}(counter_, key_);
    // Never carries: the other words hold pixel and pass.
    ++counter_[0];
    for (int i = 0; i < 4; ++i) {
        block[2 * i] = std::uint16_t(words[i] & RANDOM_MAX);
        block[2 * i + 1] = std::uint16_t((words[i] >> 16) & RANDOM_MAX);
    }
}

}  // namespace vesk::film
