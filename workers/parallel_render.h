// The parallel mode: an estimator with draws of its own (sampling/philox_draws.h for
// the program's estimator, sample numbers of their own for the light-sampling
// one), on every core, into the order-independent sums of film/accumulator.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accel/accelerator.h"
#include "film/accumulator.h"
#include "estimators/estimator_choice.h"
#include "estimators/light_estimator.h"
#include "estimators/pixel_estimator.h"
#include "scene/scene_types.h"

namespace vesk::film {

// The seam between the parallel mode and the core: the path estimator's
// sample of pixel (row, column) in pass `pass` with seed `seed`, through the
// shared accelerator and the calling thread's own state. (The light
// estimator's is LightEstimator::Sample.)
Rgb SampleOfPass(const Accelerator& accelerator, Accelerator::ThreadState& state, std::int32_t row,
                 std::int32_t column, std::uint64_t pass, std::uint64_t seed);

// The same as an estimator the workers take.
class PathSample final : public PixelEstimator {
public:
    explicit PathSample(const Accelerator& accelerator) : accelerator_(accelerator) {}
    Rgb Sample(Accelerator::ThreadState& state, std::int32_t row, std::int32_t column, std::uint64_t pass,
               std::uint64_t seed) const override {
        return SampleOfPass(accelerator_, state, row, column, pass, seed);
    }

private:
    const Accelerator& accelerator_;
};

// The threads of one run, started once and given work call by call: each call
// renders a range of passes into sums, the threads taking tiles of pixels,
// each tile worked through all the passes of the call by one thread alone (so
// its pixels' sums need no lock, and as the sums are exact integers, no count
// of threads and no split of the passes into calls changes a bit). Each
// thread keeps one Accelerator::ThreadState for the whole run, so that what a
// worker's searches remember outlives the call. The calling thread is one of
// the workers: it works while Render runs and is idle between calls.
class Workers {
public:
    // How a thread is started; std::thread's constructor unless a test
    // stands in a failing one. Throws std::system_error when it cannot.
    using Starter = std::function<std::thread(std::function<void()> work)>;

    // `threads` workers (at least 1) of this estimator with this seed, which
    // must outlive them. When a thread cannot be started, those already
    // started are stopped and joined, and null is returned with error
    // holding one line.
    static std::unique_ptr<Workers> Start(const PixelEstimator& estimator, std::uint64_t seed, int threads,
                                          std::string& error, const Starter& starter = nullptr);
    // The same of the estimator chosen, made over this accelerator, which
    // must outlive them; null with error also where the light estimator
    // cannot render the accelerator's scene.
    static std::unique_ptr<Workers> Start(const Accelerator& accelerator, Estimator estimator, std::uint64_t seed,
                                          int threads, std::string& error, const Starter& starter = nullptr);
    // Stops and joins the threads.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Adds every sample of passes first .. first + count - 1 to sums, and
    // those of the odd passes among them to oddSums too when given (for the
    // noise estimate, noise_estimate.h); returns when all are added.
    void Render(std::uint64_t first, std::uint64_t count, FixedSums& sums, FixedSums* oddSums = nullptr);

    // The same, but each thread reads `stop` before it takes a tile, so that
    // a window can end a call within a tile's work. Returns true when every
    // tile was done; false when `stop` ended the call first, and the sums
    // then hold some of the passes' samples and are no use.
    bool Render(std::uint64_t first, std::uint64_t count, FixedSums& sums, const std::atomic<bool>& stop,
                FixedSums* oddSums = nullptr);

    int Count() const { return int(states_.size()); }

private:
    Workers(const PixelEstimator& estimator, std::uint64_t seed, int threads);
    void WorkTiles(Accelerator::ThreadState& state);
    void Loop(int worker);

    std::unique_ptr<const PixelEstimator> owned_;  // the estimator, where Start made it
    const PixelEstimator& estimator_;
    const std::uint64_t seed_;
    std::vector<Accelerator::ThreadState> states_;  // [0] the calling thread's
    std::vector<std::thread> threads_;

    // The call in progress, handed over under mutex_.
    std::mutex mutex_;
    std::condition_variable started_, finished_;
    std::uint64_t call_ = 0;  // calls begun; a worker waits for the next
    bool stopping_ = false;
    int busy_ = 0;  // started threads still working on the current call
    std::uint64_t first_ = 0, count_ = 0;
    FixedSums* sums_ = nullptr;
    FixedSums* oddSums_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    std::atomic<int> nextTile_{0};
    // The tiles in the order they are handed out: the dearest of the last
    // call first, so that the threads finish together on cheap tiles (the
    // background's) rather than wait on one that holds a sphere. What each
    // took is written by the one thread that took it, and read once every
    // worker has reported back.
    std::vector<int> order_;
    std::vector<double> seconds_;
};

// How many passes a call should take to last about `seconds`, from what each
// pass of the last call took: 1 to 1024 (1024 when that was too quick to time).
std::uint64_t PassesLasting(double seconds, double secondsPerPass);

// How many threads this process can keep busy: the CPUs it may run on (its
// affinity, as taskset or a batch scheduler's task sets it), fewer where a
// cgroup's CPU quota allows less (a container's or a scheduler's
// --cpus-per-task), at least 1. Where neither can be read, the machine's
// hardware threads.
int UsableThreads();

// The threads a quota of `cgroupCpuMax` allows beside `affinityCpus`: the text
// of a cgroup v2 cpu.max ("max 100000", "150000 100000") rounded up to whole
// CPUs, or the affinity's count where the text sets no quota or cannot be read.
int ThreadsAllowed(int affinityCpus, const std::string& cgroupCpuMax);

}  // namespace vesk::film
