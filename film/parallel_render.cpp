/*
 * Splits a range of passes into square tiles and lets a fixed set of threads add their samples to
 * shared sums. Render publishes the call's fields under the mutex, raises the call number and
 * wakes the loops, then takes tiles beside them from one atomic counter. It returns once the busy
 * count is back to zero, so the fields and the caller's sums stay valid while workers read them.
 * The fields hold a single call, so two Render calls on one object must not run at once.
 */
#include "film/parallel_render.h"

#include <algorithm>
#include <system_error>

#include "film/philox_draws.h"

namespace vesk::film {
namespace {

// Must divide IMAGE_SIZE evenly, or the pixels past the last whole tile would be left out.
constexpr int TILE = 16;
constexpr int TILES_PER_SIDE = IMAGE_SIZE / TILE;

}  // namespace

Rgb SampleOfPass(const Accelerator& accelerator, Accelerator::ThreadState& state, std::int32_t row,
                 std::int32_t column, std::uint64_t pass, std::uint64_t seed) {
    PhiloxDraws draws(seed, pass, std::uint32_t(row * IMAGE_SIZE + column));
    return accelerator.SamplePixel(state, row, column, draws);
}

Workers::Workers(const Accelerator& accelerator, Estimator estimator, std::uint64_t seed, int threads)
    : accelerator_(accelerator), light_(accelerator), estimator_(estimator), seed_(seed), states_(std::size_t(threads)) {}

std::unique_ptr<Workers> Workers::Start(const Accelerator& accelerator, Estimator estimator, std::uint64_t seed,
                                        int threads, std::string& error, const Starter& starter) {
    if (threads < 1) {
        error = "cannot render with " + std::to_string(threads) + " threads: at least one is needed";
        return nullptr;
    }
    // Owned before any thread starts, so that each early return below runs the destructor, which
    // joins whatever was started.
    std::unique_ptr<Workers> workers(new Workers(accelerator, estimator, seed, threads));
    if (estimator == Estimator::Light && !workers->light_.Usable()) {
        error = std::string("the light estimator cannot render this scene: ") + workers->light_.Problem();
        return nullptr;
    }
    // With the room taken first, push_back need not allocate while it is handed a running thread,
    // whose destruction unjoined would end the program.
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
        // Set under the mutex, so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    started_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void Workers::Render(std::uint64_t first, std::uint64_t count, FixedSums& sums) {
    const std::atomic<bool> never{false};
    Render(first, count, sums, never);
}

bool Workers::Render(std::uint64_t first, std::uint64_t count, FixedSums& sums, const std::atomic<bool>& stop) {
    {
        std::lock_guard lock(mutex_);
        first_ = first;
        count_ = count;
        sums_ = &sums;
        stop_ = &stop;
        nextTile_.store(0, std::memory_order_relaxed);
        // Counts only the started threads, not the caller: with 4 workers it begins at 3.
        busy_ = int(threads_.size());
        ++call_;
    }
    started_.notify_all();
    WorkTiles(states_[0]);
    std::unique_lock lock(mutex_);
    // The tiles running out only means they were all taken; another thread may still be adding its
    // last one.
    finished_.wait(lock, [this] { return busy_ == 0; });
    sums_ = nullptr;
    stop_ = nullptr;
    // A thread that reads the stop takes no tile; every tile taken is done.
    return nextTile_.load(std::memory_order_relaxed) >= TILES_PER_SIDE * TILES_PER_SIDE;
}

void Workers::Loop(int worker) {
    std::uint64_t done = 0;  // the last call this worker took part in
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            started_.wait(lock, [&] { return stopping_ || call_ != done; });
            if (stopping_) return;
            // Render waits for every loop before it returns, so call_ is at most one ahead here
            // and no call is skipped.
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
    const std::atomic<bool>& stop = *stop_;
    const std::uint64_t first = first_, end = first_ + count_;
    for (int tile; !stop.load(std::memory_order_relaxed) &&
                   (tile = nextTile_.fetch_add(1, std::memory_order_relaxed)) < TILES_PER_SIDE * TILES_PER_SIDE;) {
        // With 16 tiles a side, tile 18 has top 18 / 16 * 16 = 16 and left 18 % 16 * 16 = 32.
        const int top = tile / TILES_PER_SIDE * TILE, left = tile % TILES_PER_SIDE * TILE;
        for (std::uint64_t pass = first; pass < end; ++pass)
            for (int row = top; row < top + TILE; ++row)
                for (int column = left; column < left + TILE; ++column)
                    sums.Add(row * IMAGE_SIZE + column, Sample(state, row, column, pass));
    }
}

std::uint64_t PassesLasting(double seconds, double secondsPerPass) {
    // The quotient is cut to a whole number: 1 second at 0.25 a pass gives 4, and at 3 a pass
    // gives 0, raised to 1 so that a call makes progress.
    return secondsPerPass > 0 ? std::clamp(std::uint64_t(seconds / secondsPerPass), std::uint64_t{1}, std::uint64_t{1024})
                              : 1024;
}

int HardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace vesk::film
