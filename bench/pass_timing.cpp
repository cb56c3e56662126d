// Times whole passes of the exact renderer as the program renders them (the
// fast search, one thread), with nothing but the standard library, so that the
// very same source runs natively and cross-built under Wine and the two
// figures can be set side by side: bench/windows/run-pass-timing.sh does that.
//
// The pass time is read with the process's CPU clock, not the wall clock: on
// a shared machine a run that is preempted then loses nothing. Prints the
// smallest and the median of the rounds, in milliseconds of CPU per pass.
//
//   vesk_pass_timing [ROUNDS [PASSES_PER_ROUND]]
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "render/engine.h"
#include "startup/startup.h"
#include "tools/whole_number.h"

namespace {

// CPU seconds of this process so far.
double CpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
#endif
}

int Count(const char* text, const char* what) {
    return int(vesk::tool::WholeArgumentOrExit("vesk_pass_timing", what, text, 1, 100000));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        std::fprintf(stderr, "usage: vesk_pass_timing [ROUNDS [PASSES_PER_ROUND]]\n");
        return 2;
    }
    const int rounds = argc > 1 ? Count(argv[1], "ROUNDS") : 10;
    const int passes = argc > 2 ? Count(argv[2], "PASSES_PER_ROUND") : 20;

    vesk::InitScene();
    vesk::StartRender();
    // Untimed: InitScene has built the accelerator and its tables already, but
    // the first pass is the first to touch their memory.
    vesk::RenderWholePass();
    std::vector<double> msPerPass;
    for (int r = 0; r < rounds; ++r) {
        const double start = CpuSeconds();
        for (int p = 0; p < passes; ++p) vesk::RenderWholePass();
        msPerPass.push_back((CpuSeconds() - start) * 1e3 / passes);
    }
    std::sort(msPerPass.begin(), msPerPass.end());
    std::printf("pass: min %.3f median %.3f ms of CPU (%d rounds of %d passes)\n", msPerPass.front(),
                msPerPass[msPerPass.size() / 2], rounds, passes);
    std::fflush(stdout);
    vesk::FreeScene();
    return 0;
}
