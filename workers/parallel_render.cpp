/*
 * Renders passes of the picture on several threads and works out how many threads are worth
 * starting. Start makes the workers, which sleep until Render publishes a call under the mutex;
 * the caller then takes tiles beside them from one atomic counter and waits until each has
 * reported back. The time each tile took sets the order for the next call. The fields of a call
 * are shared without a lock while tiles are worked, so calls to Render must not overlap.
 */
#include "workers/parallel_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

#include "film/noise_estimate.h"
#include "sampling/philox_draws.h"

namespace vesk::film {
namespace {

constexpr int TILE = 16;
// Whole tiles only: IMAGE_SIZE has to be a multiple of TILE, or the pixels past the last whole
// tile would get no samples.
constexpr int TILES_PER_SIDE = IMAGE_SIZE / TILE;

bool EnoughThreads(int threads, std::string& error) {
    if (threads >= 1) return true;
    error = "cannot render with " + std::to_string(threads) + " threads: at least one is needed";
    return false;
}

}  // namespace

Rgb SampleOfPass(const Accelerator& accelerator, Accelerator::ThreadState& state, std::int32_t row,
                 std::int32_t column, std::uint64_t pass, std::uint64_t seed) {
    // The draws are set up from the seed, the pass and the pixel's number alone, so which thread
    // takes the sample has no influence on them.
    PhiloxDraws draws(seed, pass, std::uint32_t(row * IMAGE_SIZE + column));
    return accelerator.SamplePixel(state, row, column, draws);
}

// Starts no thread. The tiles begin in row order, as no times are known before the first call.
Workers::Workers(const PixelEstimator& estimator, std::uint64_t seed, int threads)
    : estimator_(estimator),
      seed_(seed),
      states_(std::size_t(threads)),
      order_(TILES_PER_SIDE * TILES_PER_SIDE),
      seconds_(TILES_PER_SIDE * TILES_PER_SIDE) {
    std::iota(order_.begin(), order_.end(), 0);
}

std::unique_ptr<Workers> Workers::Start(const Accelerator& accelerator, Estimator estimator, std::uint64_t seed,
                                        int threads, std::string& error, const Starter& starter) {
    // Checked before the estimator is made, so that a bad count costs nothing.
    if (!EnoughThreads(threads, error)) return nullptr;
    std::unique_ptr<const PixelEstimator> made;
    if (estimator == Estimator::Light) {
        auto light = std::make_unique<const LightEstimator>(accelerator);
        if (!light->Usable()) {
            error = std::string("the light estimator cannot render this scene: ") + light->Problem();
            return nullptr;
        }
        made = std::move(light);
    } else {
        made = std::make_unique<const PathSample>(accelerator);
    }
    // Moving the pointer afterwards leaves the estimator where it is, so the reference the workers
    // hold stays good. On failure the started threads are already joined when the estimator goes.
    std::unique_ptr<Workers> workers = Start(*made, seed, threads, error, starter);
    if (workers) workers->owned_ = std::move(made);
    return workers;
}

std::unique_ptr<Workers> Workers::Start(const PixelEstimator& estimator, std::uint64_t seed, int threads,
                                        std::string& error, const Starter& starter) {
    // Must come before the constructor, where a negative count would turn into a huge vector size.
    if (!EnoughThreads(threads, error)) return nullptr;
    std::unique_ptr<Workers> workers(new Workers(estimator, seed, threads));
    // The caller is worker 0, so a count of 4 starts three threads, with states 1 to 3. Reserving
    // first means push_back cannot fail to allocate while it holds a running thread, whose
    // destruction would end the program.
    workers->threads_.reserve(std::size_t(threads - 1));
    for (int worker = 1; worker < threads; ++worker) {
        std::function<void()> loop = [w = workers.get(), worker] { w->Loop(worker); };
        try {
            workers->threads_.push_back(starter ? starter(std::move(loop)) : std::thread(std::move(loop)));
        } catch (const std::system_error& e) {
            error = "cannot start thread " + std::to_string(worker + 1) + " of " + std::to_string(threads) + ": " +
                    e.what();
            return nullptr;  // the destructor stops and joins those already started
        }
    }
    return workers;
}

Workers::~Workers() {
    {
        // Set under the mutex, so that a worker between testing its condition and falling asleep
        // cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    started_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void Workers::Render(std::uint64_t first, std::uint64_t count, FixedSums& sums, FixedSums* oddSums) {
    // May live on the stack, since Render returns only after every worker is done with it.
    const std::atomic<bool> never{false};
    Render(first, count, sums, never, oddSums);
}

bool Workers::Render(std::uint64_t first, std::uint64_t count, FixedSums& sums, const std::atomic<bool>& stop,
                     FixedSums* oddSums) {
    {
        std::lock_guard lock(mutex_);
        first_ = first;
        count_ = count;
        sums_ = &sums;
        oddSums_ = oddSums;
        stop_ = &stop;
        nextTile_.store(0, std::memory_order_relaxed);
        // Counts the started threads only; with one worker it is 0 and the wait below ends at
        // once.
        busy_ = int(threads_.size());
        ++call_;
    }
    started_.notify_all();
    WorkTiles(states_[0]);
    std::unique_lock lock(mutex_);
    // Waits even for workers that got no tile: one that wakes late still reads the call's fields,
    // which are cleared next.
    finished_.wait(lock, [this] { return busy_ == 0; });
    sums_ = nullptr;
    oddSums_ = nullptr;
    stop_ = nullptr;
    // Which thread adds which tile changes no bit of the sums.
    std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) { return seconds_[a] > seconds_[b]; });
    // A thread that reads the stop takes no tile; every tile taken is done.
    return nextTile_.load(std::memory_order_relaxed) >= TILES_PER_SIDE * TILES_PER_SIDE;
}

void Workers::Loop(int worker) {
    std::uint64_t done = 0;  // the last call this worker took part in
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // A thread that first gets here after a call was published sees call_ differ from its
            // 0 and joins in. No call can be skipped, because Render waits for every worker before
            // the next.
            started_.wait(lock, [&] { return stopping_ || call_ != done; });
            if (stopping_) return;
            done = call_;
        }
        WorkTiles(states_[std::size_t(worker)]);
        bool last;
        {
            std::lock_guard lock(mutex_);
            last = --busy_ == 0;
        }
        if (last) finished_.notify_one();
    }
}

// What the call's fields hold is read after the mutex handed them over, and
// they change only once every worker has reported back.
void Workers::WorkTiles(Accelerator::ThreadState& state) {
    FixedSums& sums = *sums_;
    FixedSums* const oddSums = oddSums_;
    const std::atomic<bool>& stop = *stop_;
    const std::uint64_t first = first_, end = first_ + count_;
    // The stop is read before the counter moves, so a tile is never taken and then dropped.
    // Relaxed order is enough: the counter only has to give each tile out once, and the mutex
    // hands over the data.
    for (int taken; !stop.load(std::memory_order_relaxed) &&
                    (taken = nextTile_.fetch_add(1, std::memory_order_relaxed)) < TILES_PER_SIDE * TILES_PER_SIDE;) {
        const int tile = order_[std::size_t(taken)];
        const auto start = std::chrono::steady_clock::now();
        // With 32 tiles a side, tile 35 starts at row 16 and column 48.
        const int top = tile / TILES_PER_SIDE * TILE, left = tile % TILES_PER_SIDE * TILE;
        for (std::uint64_t pass = first; pass < end; ++pass) {
            FixedSums* const odd = InOddBlock(pass) ? oddSums : nullptr;
            for (int row = top; row < top + TILE; ++row)
                for (int column = left; column < left + TILE; ++column) {
                    const Rgb sample = estimator_.Sample(state, row, column, pass, seed_);
                    sums.Add(row * IMAGE_SIZE + column, sample);
                    if (odd) odd->Add(row * IMAGE_SIZE + column, sample);
                }
        }
        // Tiles not reached in a stopped call keep their earlier time.
        seconds_[std::size_t(tile)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
}

// Half a second at 0.125 a pass gives 4; at 2 seconds a pass the quotient truncates to 0 and is
// raised to 1.
std::uint64_t PassesLasting(double seconds, double secondsPerPass) {
    return secondsPerPass > 0 ? std::clamp(std::uint64_t(seconds / secondsPerPass), std::uint64_t{1}, std::uint64_t{1024})
                              : 1024;
}

int ThreadsAllowed(int affinityCpus, const std::string& cgroupCpuMax) {
    std::istringstream fields(cgroupCpuMax);
    std::string quota;
    double period = 0;
    if (!(fields >> quota >> period) || quota == "max" || period <= 0) return std::max(1, affinityCpus);
    char* end = nullptr;
    const double microseconds = std::strtod(quota.c_str(), &end);
    // The whole word must be a number above 0; the negated comparison turns away NaN as well.
    if (end == quota.c_str() || *end != '\0' || !(microseconds > 0)) return std::max(1, affinityCpus);
    // "150000 100000" is 1.5 CPUs and gives 2, unless the affinity allows fewer. The small
    // subtraction keeps a rounding error just above a whole number from adding a CPU.
    const double cpus = std::ceil(microseconds / period - 1e-9);
    return std::max(1, std::min(affinityCpus, cpus >= 1 ? int(std::min(cpus, 1e6)) : 1));
}

namespace {

// The text of this process's cgroup v2 cpu.max, or "" (v1, or no cgroup file
// system): the path from /proc/self/cgroup's "0::" line.
std::string CgroupCpuMax() {
#if defined(__linux__)
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    while (std::getline(membership, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        // A quota may sit on any folder up the tree; the tightest one holds.
        std::string folder = line.substr(3), tightest;
        int fewest = 0;
        // From "/a/b" this reads the limits of "/a/b", "/a" and "/" in turn.
        for (;;) {
            std::ifstream file("/sys/fs/cgroup" + folder + (folder == "/" ? "" : "/") + "cpu.max");
            std::string text;
            if (file && std::getline(file, text)) {
                // The large count stands for no limit: a text without a quota returns it unchanged
                // and is passed over. Limits are compared in whole CPUs, and on a tie the deeper
                // folder's text stays.
                const int allowed = ThreadsAllowed(1 << 20, text);
                if (allowed < (1 << 20) && (fewest == 0 || allowed < fewest)) fewest = allowed, tightest = text;
            }
            if (folder.empty() || folder == "/") break;
            const auto slash = folder.find_last_of('/');
            folder = slash == 0 ? "/" : folder.substr(0, slash);
        }
        return tightest;
    }
#endif
    return "";
}

int AffinityCpus() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        // Each step clears the lowest set bit, so a mask of binary 1011 counts 3.
        for (; process; process &= process - 1) ++count;
        return count;
    }
#endif
    // The library may answer 0 when it does not know the count, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int UsableThreads() { return ThreadsAllowed(AffinityCpus(), CgroupCpuMax()); }

}  // namespace vesk::film
