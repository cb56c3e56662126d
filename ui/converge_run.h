// The converge run: the progressive layer's default estimator and seed
// (film::DEFAULT_ESTIMATOR, film::DEFAULT_SEED, which vesk-render's parallel
// mode takes too) on every hardware thread, behind the render dialog, which
// alone touches the window.
//
// A coordinator thread of its own (one of the workers) renders chunks of
// whole passes into sums that only it writes; after a chunk, if the dialog
// has asked for a picture, it copies the sums and calls the notify function,
// which must only post a message. The dialog's thread then takes the copy
// (TakePicture) and resolves it through the same rule as vesk-render, so the
// picture after N passes is `vesk-render --mode parallel --passes N` with
// this run's seed, byte for byte, whatever the threads. Every thread of the
// run works below the priority of the thread that started it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "film/accumulator.h"
#include "film/noise_estimate.h"
#include "workers/parallel_render.h"

namespace vesk {

class BuiltScene;

// The noise estimate (film/noise_estimate.h) at or below which the square
// looks clean and the run stops by itself. Looked at side by side, 4 x
// enlarged: at 5e-4 (800 passes) grain still shows inside the glass sphere;
// at 2.5e-4 (1,664) only a trace, as little as an earlier estimator showed
// at 5e-4 (2,176 passes), whose rarer bright samples kept its estimate
// higher for the same grain (README, the converge mode).
inline constexpr double CLEAN_NOISE = 2.5e-4;

// What the dialog shows beside a picture.
struct ConvergeReadout {
    // Over the last second or so of rendering; 0 before the first chunk.
    double passesPerSecond = 0.0;
    // The estimate at the latest checkpoint (film::IsNoiseCheckpoint) of the
    // passes shown, the picture's own at a stop; NaN before the first.
    double noise = std::numeric_limits<double>::quiet_NaN();
    bool clean = false;    // noise at or below the run's first stop level
    bool stopped = false;  // resting at a stop by noise
};

class ConvergeRun {
public:
    struct Settings {
        int threads = film::UsableThreads();
        // The run rests once this many passes are done; tests stop it early.
        std::uint64_t lastPass = film::MAX_FIRST_PASS;
        // Each call of the workers takes about this long, so that a pause or a
        // new picture waits no longer; the first call is one pass, to show it soon.
        double chunkSeconds = 0.04;
        // The run stops at the first checkpoint whose estimate is this or
        // less; each GoOn after a stop halves it. 0: no stop.
        double cleanNoise = CLEAN_NOISE;
    };

    // The settings of runs made without any: those installed, or the defaults.
    static Settings DefaultSettings();

    // With the settings installed by SetDefaultSettings, the defaults above
    // unless a test installed others.
    explicit ConvergeRun(std::function<void()> notify);
    ConvergeRun(std::function<void()> notify, Settings settings);
    // Ends the run (End).
    ~ConvergeRun();
    ConvergeRun(const ConvergeRun&) = delete;
    ConvergeRun& operator=(const ConvergeRun&) = delete;

    // Starts the run, or lets it go on with the sums it has: a run that is
    // going is left as it is, one stopped by its noise goes on to the next,
    // lower stop; after End it goes on from the latest picture
    // offered (the chunk that End cut short is lost), and from pass 1 when
    // none was. The scene and the workers are made by the call that starts
    // and kept until End. False, with one line in error, when the workers
    // cannot start.
    bool GoOn(std::string& error);

    // Stops the run within a tile's work and joins every thread of it.
    void End();

    // A paused run rests after the chunk in progress, with a picture of the
    // passes done offered to the dialog, until it is resumed.
    void SetPaused(bool paused);
    // Waits until a paused run rests, its every pass offered; at once when
    // the run is not going.
    void WaitUntilRested();

    // The passes of the latest picture offered, resolved into out. 0, with
    // out untouched, before the run's first chunk is done; with its readout.
    std::uint64_t TakePicture(DisplayImage& out, ConvergeReadout* readout = nullptr);
    // The same with the offered sums themselves, for the average.
    std::uint64_t TakeSums(film::FixedSums& out);
    // The readout of the latest picture offered.
    ConvergeReadout TakeReadout();
    // Asks for the next picture: offered after the chunk in progress. A run
    // offers the first of a run unasked.
    void AskForPicture() { wanted_ = true; }

    bool Running() const { return coordinator_.joinable(); }

    // Installs the settings of runs made without any (the render dialog's),
    // so that a test can drive the dialog's own run to a known end; `settings`
    // must outlive their use, nullptr restores the defaults.
    static void SetDefaultSettings(const Settings* settings);

private:
    void StopCoordinator();
    void Coordinate();
    void Offer(std::uint64_t passes);

    const std::function<void()> notify_;
    const Settings settings_;
    std::unique_ptr<BuiltScene> scene_;
    std::unique_ptr<film::Workers> workers_;
    std::thread coordinator_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<film::FixedSums> sums_;  // the coordinator's alone while it runs
    std::unique_ptr<film::FixedSums> oddSums_;  // of the odd blocks' passes, for the estimate
    std::uint64_t done_ = 0;                 // the passes in sums_, when they are whole
    bool sumsWhole_ = true;                  // false once End cut a chunk short
    double stopLevel_;                       // the next stop's; 0: none
    double noise_ = std::numeric_limits<double>::quiet_NaN();              // at the latest checkpoint
    double passesPerSecond_ = 0.0;

    std::mutex mutex_;  // guards what follows
    std::condition_variable resume_, rested_;
    bool paused_ = false;
    bool resting_ = false;
    std::atomic<bool> wanted_{true};  // the dialog waits for a picture; read without the lock
    bool stopped_ = false;  // resting at a stop by noise, until GoOn
    std::unique_ptr<film::FixedSums> offered_, offeredOdd_;
    std::uint64_t offeredPasses_ = 0;
    ConvergeReadout offeredReadout_;
};

}  // namespace vesk
