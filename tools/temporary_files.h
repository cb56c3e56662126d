// The temporary files an output set writes before it commits them, and the
// signal handling that keeps a signal from leaving one behind: a terminating
// signal removes every pending temporary file before it ends the process, and
// a render's first SIGINT or SIGTERM may ask it to stop instead.
//
// The table of pending files is fixed storage, since nothing in a signal
// handler may allocate; a file and its entry change together with the
// terminating signals held (SignalsHeld).
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace vesk::tool {

// How many temporary files can be pending at once.
inline constexpr int MAX_TEMPORARIES = 8;

// Holds the terminating signals off for its lifetime, and delivers any that
// came in meanwhile when it ends.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Creates a new empty file in `folder` (a descriptor of it) under a short
// name of its own, "vesk-XXXXXX.tmp", with `mode` before the umask, and
// enters it in the table: slot is set to its entry. Returns its descriptor
// (write only), or -1 with errno set, or with errno 0 when MAX_TEMPORARIES
// are pending already.
int CreateTemporary(int folder, mode_t mode, int& slot);
// The name of slot's file in its folder.
const char* TemporaryName(int slot);
// Takes slot's entry out of the table, the file renamed or removed already.
void ForgetTemporary(int slot);
// Removes slot's file and its entry.
void RemoveTemporary(int slot);

// Makes every catchable terminating signal remove the pending temporary files
// before it ends the process. Signals already ignored or handled by someone
// else are left as they are; SIGXFSZ is ignored, so that a file over the size
// limit fails as a write with its name and cause.
void RemoveTemporariesOnSignals();

// Makes the first SIGINT or SIGTERM set StopSignal instead of ending the
// process, so that a render can stop at a whole pass and write what it has;
// the second then ends it as RemoveTemporariesOnSignals' handler does
// (nothing written, the old outputs kept). Signals already ignored or handled
// are left as they are. Called before RemoveTemporariesOnSignals, which then
// leaves these two alone.
void StopOnFirstInterrupt();
// The signal that asked the run to stop, or 0.
int StopSignal();

}  // namespace vesk::tool
