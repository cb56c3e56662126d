#include "ui/converge_run.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "startup/built_scene.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// Below the dialog's thread, so that its input and paints come first.
void LowerThisThread() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

std::thread LoweredThread(std::function<void()> work) {
    return std::thread([work = std::move(work)] {
        LowerThisThread();
        work();
    });
}

// The settings of runs made without any; see SetDefaultSettings.
const ConvergeRun::Settings* installedSettings = nullptr;

}  // namespace

ConvergeRun::ConvergeRun(std::function<void()> notify)
    : ConvergeRun(std::move(notify), installedSettings ? *installedSettings : Settings{}) {}

void ConvergeRun::SetDefaultSettings(const Settings* settings) { installedSettings = settings; }

ConvergeRun::ConvergeRun(std::function<void()> notify, Settings settings)
    : notify_(std::move(notify)), settings_(settings) {}

ConvergeRun::~ConvergeRun() { End(); }

void ConvergeRun::StopCoordinator() {
    if (!coordinator_.joinable()) return;
    {
        // Under the lock, so that a coordinator about to rest cannot miss it.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    resume_.notify_all();
    coordinator_.join();
}

bool ConvergeRun::GoOn(std::string& error) {
    if (coordinator_.joinable()) return true;
    if (!workers_) {
        if (!scene_) scene_ = std::make_unique<BuiltScene>();
        workers_ = film::Workers::Start(scene_->GetAccelerator(), CONVERGE_ESTIMATOR, CONVERGE_SEED,
                                        settings_.threads, error, &LoweredThread);
        if (!workers_) return false;
    }
    if (!sums_) sums_ = std::make_unique<film::FixedSums>();
    if (!sumsWhole_) {
        // What the dialog last saw is whole; the sums after it are not.
        std::lock_guard lock(mutex_);
        done_ = offeredPasses_;
        if (done_ != 0) *sums_ = *offered_;
        else *sums_ = film::FixedSums();
        sumsWhole_ = true;
    }
    wanted_ = true;
    stop_ = false;
    coordinator_ = LoweredThread([this] { Coordinate(); });
    return true;
}

void ConvergeRun::End() {
    StopCoordinator();
    workers_.reset();
}

void ConvergeRun::SetPaused(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    resume_.notify_all();
    rested_.notify_all();
}

void ConvergeRun::WaitUntilRested() {
    if (!coordinator_.joinable()) return;
    std::unique_lock lock(mutex_);
    rested_.wait(lock, [&] { return resting_ || !paused_; });
}

std::uint64_t ConvergeRun::TakeSums(film::FixedSums& out) {
    std::lock_guard lock(mutex_);
    if (offeredPasses_ != 0) out = *offered_;
    return offeredPasses_;
}

std::uint64_t ConvergeRun::TakePicture(DisplayImage& out) {
    std::uint64_t passes;
    {
        std::lock_guard lock(mutex_);
        passes = offeredPasses_;
        if (passes != 0) offered_->Picture(passes, out);
    }
    return passes;
}

void ConvergeRun::Offer(std::uint64_t passes) {
    {
        std::lock_guard lock(mutex_);
        if (!offered_) offered_ = std::make_unique<film::FixedSums>(*sums_);
        else *offered_ = *sums_;
        offeredPasses_ = passes;
        wanted_ = false;
    }
    notify_();
}

void ConvergeRun::Coordinate() {
    std::uint64_t chunk = 1;
    bool offered = true;  // nothing new to show before the first chunk
    while (!stop_) {
        {
            std::unique_lock lock(mutex_);
            const bool resting = paused_ || done_ >= settings_.lastPass;
            // What a rest leaves on screen is every pass done.
            if (resting && !offered) {
                lock.unlock();
                Offer(done_);
                offered = true;
                continue;
            }
            if (resting) {
                resting_ = true;
                rested_.notify_all();
                resume_.wait(lock, [&] { return stop_ || (!paused_ && done_ < settings_.lastPass); });
                resting_ = false;
                continue;
            }
        }
        const std::uint64_t count = std::min(chunk, settings_.lastPass - done_);
        const auto begun = Clock::now();
        if (!workers_->Render(done_ + 1, count, *sums_, stop_)) {
            sumsWhole_ = false;
            return;
        }
        done_ += count;
        offered = false;
        chunk = film::PassesLasting(settings_.chunkSeconds,
                                    std::chrono::duration<double>(Clock::now() - begun).count() / double(count));
        if (wanted_) {
            Offer(done_);
            offered = true;
        }
    }
}

}  // namespace vesk
