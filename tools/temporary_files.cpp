#include "tools/temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace vesk::tool {
namespace {

// The temporary files that exist, for the signal handler. A short name in the
// target's folder, so that a legal target name never makes an illegal
// temporary one.
constexpr std::size_t TEMPORARY_NAME_SIZE = 16;  // "vesk-XXXXXX.tmp"
struct Pending {
    int folder;
    char name[TEMPORARY_NAME_SIZE];
};
Pending pending[MAX_TEMPORARIES];
volatile std::sig_atomic_t pendingUsed[MAX_TEMPORARIES];

// Every signal whose default action ends the process and that can be caught.
constexpr int TERMINATING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPOLL, SIGPWR,  SIGSYS,
};

sigset_t TerminatingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : TERMINATING_SIGNALS) sigaddset(&set, s);
    return set;
}

extern "C" void OnTerminatingSignal(int signal) {
    for (int i = 0; i < MAX_TEMPORARIES; ++i)
        if (pendingUsed[i]) unlinkat(pending[i].folder, pending[i].name, 0);
    // The default action is back (SA_RESETHAND); it ends the process once the handler returns.
    raise(signal);
}

// The signal that asked the run to stop, or 0.
volatile std::sig_atomic_t stopSignal = 0;

void RestoreTerminatingHandler(int signal) {
    struct sigaction action = {};
    action.sa_handler = OnTerminatingSignal;
    action.sa_mask = TerminatingSet();
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
}

// The first SIGINT or SIGTERM: the run is asked to stop, and the next one
// ends it as any terminating signal does (sigaction is safe in a handler).
extern "C" void OnFirstStopSignal(int signal) {
    stopSignal = signal;
    RestoreTerminatingHandler(SIGINT);
    RestoreTerminatingHandler(SIGTERM);
}

void MakeTemporaryName(char (&name)[TEMPORARY_NAME_SIZE]) {
    static std::uint64_t state =
        std::uint64_t(getpid()) << 32 ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    state = state * 6364136223846793005u + 1442695040888963407u;
    std::uint64_t bits = state >> 16;
    std::memcpy(name, "vesk-", 5);
    for (int i = 0; i < 6; ++i, bits /= 36) name[5 + i] = "0123456789abcdefghijklmnopqrstuvwxyz"[bits % 36];
    std::memcpy(name + 11, ".tmp", 5);
}

}  // namespace

SignalsHeld::SignalsHeld() {
    const sigset_t set = TerminatingSet();
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

int CreateTemporary(int folder, mode_t mode, int& slot) {
    const SignalsHeld held;
    int free = 0;
    while (free < MAX_TEMPORARIES && pendingUsed[free]) ++free;
    if (free == MAX_TEMPORARIES) {
        errno = 0;
        return -1;
    }
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        MakeTemporaryName(pending[free].name);
        fd = openat(folder, pending[free].name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return -1;
    pending[free].folder = folder;
    pendingUsed[free] = 1;
    slot = free;
    return fd;
}

const char* TemporaryName(int slot) { return pending[slot].name; }

void ForgetTemporary(int slot) { pendingUsed[slot] = 0; }

void RemoveTemporary(int slot) {
    const SignalsHeld held;
    unlinkat(pending[slot].folder, pending[slot].name, 0);
    pendingUsed[slot] = 0;
}

void RemoveTemporariesOnSignals() {
    struct sigaction action = {};
    action.sa_handler = OnTerminatingSignal;
    action.sa_mask = TerminatingSet();
    action.sa_flags = SA_RESETHAND;
    for (const int s : TERMINATING_SIGNALS) {
        struct sigaction current;
        if (sigaction(s, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL)
            sigaction(s, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void StopOnFirstInterrupt() {
    for (const int s : {SIGINT, SIGTERM}) {
        struct sigaction current;
        if (sigaction(s, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = OnFirstStopSignal;
        action.sa_flags = SA_RESTART;  // the run goes on: no call of it should fail for the signal
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
}

int StopSignal() { return stopSignal; }

}  // namespace vesk::tool
