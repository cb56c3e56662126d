#include "ui/converge_run.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>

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

ConvergeRun::Settings ConvergeRun::DefaultSettings() { return installedSettings ? *installedSettings : Settings{}; }

ConvergeRun::ConvergeRun(std::function<void()> notify) : ConvergeRun(std::move(notify), DefaultSettings()) {}

void ConvergeRun::SetDefaultSettings(const Settings* settings) { installedSettings = settings; }

ConvergeRun::ConvergeRun(std::function<void()> notify, Settings settings)
    : notify_(std::move(notify)), settings_(settings), stopLevel_(settings.cleanNoise) {}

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
    {
        // Past a stop, to the next one: half the noise, about twice the passes.
        std::lock_guard lock(mutex_);
        if (stopped_) {
            stopped_ = false;
            stopLevel_ /= 2;
        }
    }
    resume_.notify_all();
    if (coordinator_.joinable()) return true;
    if (!workers_) {
        if (!scene_) scene_ = std::make_unique<BuiltScene>();
        workers_ = film::Workers::Start(scene_->GetAccelerator(), film::DEFAULT_ESTIMATOR, film::DEFAULT_SEED,
                                        settings_.threads, error, &LoweredThread);
        if (!workers_) return false;
    }
    if (!sums_) sums_ = std::make_unique<film::FixedSums>();
    if (!oddSums_) oddSums_ = std::make_unique<film::FixedSums>();
    if (!sumsWhole_) {
        // What the dialog last saw is whole; the sums after it are not.
        std::lock_guard lock(mutex_);
        done_ = offeredPasses_;
        if (done_ != 0) {
            *sums_ = *offered_;
            *oddSums_ = *offeredOdd_;
        } else {
            *sums_ = film::FixedSums();
            *oddSums_ = film::FixedSums();
        }
        // A checkpoint of the lost chunk may have been estimated.
        noise_ = offeredReadout_.noise;
        sumsWhole_ = true;
    }
    wanted_ = true;
    stop_ = false;
    coordinator_ = LoweredThread([this] { Coordinate(); });
    return true;
}

void ConvergeRun::End() {
    // The coordinator goes first, since it calls into the workers; the scene stays for a later
    // Restart.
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

ConvergeReadout ConvergeRun::TakeReadout() {
    std::lock_guard lock(mutex_);
    return offeredReadout_;
}

std::uint64_t ConvergeRun::TakePicture(DisplayImage& out, ConvergeReadout* readout) {
    std::uint64_t passes;
    {
        std::lock_guard lock(mutex_);
        passes = offeredPasses_;
        if (readout) *readout = offeredReadout_;
        if (passes != 0) offered_->Picture(passes, out);
    }
    return passes;
}

void ConvergeRun::Offer(std::uint64_t passes) {
    {
        std::lock_guard lock(mutex_);
        if (!offered_) {
            offered_ = std::make_unique<film::FixedSums>(*sums_);
            offeredOdd_ = std::make_unique<film::FixedSums>(*oddSums_);
        } else {
            *offered_ = *sums_;
            *offeredOdd_ = *oddSums_;
        }
        offeredPasses_ = passes;
        offeredReadout_.passesPerSecond = passesPerSecond_;
        offeredReadout_.noise = noise_;
        offeredReadout_.clean = settings_.cleanNoise > 0 && noise_ <= settings_.cleanNoise;
        offeredReadout_.stopped = stopped_;
        wanted_ = false;
    }
    notify_();
}

void ConvergeRun::Coordinate() {
    std::uint64_t chunk = 1;
    bool offered = true;  // nothing new to show before the first chunk
    // The rate over about a second of rendering, from where it last began.
    auto rateFrom = Clock::now();
    std::uint64_t rateFromPasses = done_;
    bool rateWhole = false;  // a whole second measured: the rate stays until the next
    while (!stop_) {
        {
            std::unique_lock lock(mutex_);
            const bool resting = paused_ || stopped_ || done_ >= settings_.lastPass;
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
                resume_.wait(lock, [&] { return stop_ || (!paused_ && !stopped_ && done_ < settings_.lastPass); });
                resting_ = false;
                rateFrom = Clock::now();
                rateFromPasses = done_;
                continue;
            }
        }
        // Every chunk ends at the next checkpoint, where the estimate is
        // taken and the run may stop, as vesk-render's --noise-target does:
        // the same pass on any threads.
        const std::uint64_t count =
            std::min({chunk, settings_.lastPass - done_, film::NextNoiseCheckpoint(done_) - done_});
        const auto begun = Clock::now();
        if (!workers_->Render(done_ + 1, count, *sums_, stop_, oddSums_.get())) {
            sumsWhole_ = false;
            return;
        }
        done_ += count;
        offered = false;
        const auto now = Clock::now();
        chunk = film::PassesLasting(settings_.chunkSeconds, std::chrono::duration<double>(now - begun).count() / double(count));
        bool stopping = false;
        if (film::IsNoiseCheckpoint(done_)) {
            noise_ = film::NoiseSums{*sums_, *oddSums_, done_, film::OddPasses(1, done_)}.Estimate();
            if (stopLevel_ > 0 && noise_ <= stopLevel_) {
                std::lock_guard lock(mutex_);
                stopped_ = stopping = true;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - rateFrom).count();
        if (seconds > 0 && (!rateWhole || seconds >= 1.0)) passesPerSecond_ = double(done_ - rateFromPasses) / seconds;
        if (seconds >= 1.0) {
            rateWhole = true;
            rateFrom = Clock::now();
            rateFromPasses = done_;
        }
        // A stop's picture is offered unasked: it is the one the run rests on.
        if (wanted_ || stopping) {
            Offer(done_);
            offered = true;
        }
    }
}

}  // namespace vesk
