// How soon the exact mode's passes repeat: renders passes from program start,
// as vesk-render does, and records the generator's state at the start of
// each until one comes back. From then on every pass repeats an earlier one,
// sample for sample. Only the state's low 31 bits are recorded: a draw is
// bits 16..30, and the low 31 bits of the next state depend on the low 31
// bits alone, so two passes that start with the same low 31 bits draw the
// same values throughout, whatever bit 31 holds. Runs ~10 minutes on one
// core (scripts/measure-period.sh).
//   generator_period [MAX_PASSES]
#include <cstdio>
#include <unordered_map>

#include "platform/random.h"
#include "render/engine.h"
#include "startup/startup.h"
#include "tools/whole_number.h"

int main(int argc, char** argv) {
    using namespace vesk;
    // The low 31 bits take 2^31 values, so a state has come back by then.
    const long limit = argc > 1 ? long(tool::WholeArgumentOrExit("generator_period", "MAX_PASSES", argv[1], 1,
                                                                 (std::uint64_t{1} << 31) + 1))
                                : 100'000;
    InitScene();
    StartRender();
    std::unordered_map<std::uint32_t, long> firstSeen;
    for (long pass = 1; pass <= limit; ++pass) {
        const auto [earlier, fresh] = firstSeen.emplace(RandomState() & 0x7FFFFFFFu, pass);
        if (!fresh) {
            std::printf("the state at the start of pass %ld (0x%08x) has the low 31 bits of that at the start of pass "
                        "%ld: passes repeat from pass %ld with period %ld; pass %ld is the last new one\n",
                        pass, unsigned(RandomState()), earlier->second, pass, pass - earlier->second, pass - 1);
            return 0;
        }
        RenderWholePass();
        if (pass % 1000 == 0) std::fprintf(stderr, "%ld passes, no state repeated\n", pass);
    }
    std::printf("no state repeated in %ld passes\n", limit);
    FreeScene();
    return 1;
}
