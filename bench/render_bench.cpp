// The renderer's speed: whole passes, the nearest-hit search over the scene's
// four lists on the rays of real paths, and the resolve. Every figure is
// given for the straightforward code and the fast one, so one run gives the
// ratio: a pass with search 0 is the reference renderer throughout
// (FindNearest in list order, each bounce's sine and cosine computed by
// platform/math/sine.h rather than looked up, PrimaryRay); the
// others are the accelerator with each triangle kernel. A pass of misses
// (the camera turned away from the room) shows what a pixel costs before its
// path does anything.
//
//   build/native/bench/vesk_bench --benchmark_counters_tabular=true
//
// Counters: passes_per_s, time_per_pixel, time_per_segment (one segment is
// one Trace call that searches: a camera ray or a secondary ray),
// segments_per_pass and tests_per_s (ray-object tests, 26 per segment, as the
// straightforward search runs them).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accel/accelerator.h"
#include "platform/random.h"
#include "render/camera.h"
#include "render/engine.h"
#include "render/program_draws.h"
#include "render/sample.h"
#include "render/trace.h"
#include "sampling/philox_draws.h"
#include "sampling/sample_numbers.h"
#include "scene/scene.h"
#include "startup/built_scene.h"
#include "startup/startup.h"
#include "workers/parallel_render.h"

namespace vesk {
namespace {

struct Segment {
    Vec4 origin, direction;
};

// The segments of the first pass, recorded from Trace (the first list of each search).
std::vector<Segment> gSegments;
int gObjectCount = 0;

float RecordSegment(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut, const SceneObject*& objectOut,
                    const Vec4& origin, const Vec4& direction) {
    if (&list == gScene.SearchOrder()[0]) gSegments.push_back({origin, direction});
    return FindNearest(list, best, normalOut, hitOut, objectOut, origin, direction);
}

Rgb RecordingSample(std::int32_t row, std::int32_t column) {
    ProgramDraws draws;
    return SamplePixel(gCamera, ListSearch<RecordSegment>{gScene}, row, column, draws);
}

// The scene, started as the program starts it, and the first pass's segments.
void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    InitScene();
    for (const ObjectList* list : gScene.SearchOrder()) gObjectCount += list->count;
    const std::uint32_t state = RandomState();
    SetPixelSampler(RecordingSample);
    StartRender();
    RenderWholePass();
    UseSampling(Sampling::Accelerated);
    SetRandomState(state);
    InitRenderBuffers();
    StartRender();
}

void SegmentCounters(benchmark::State& state, double segmentsPerIteration) {
    const double segments = segmentsPerIteration * double(state.iterations());
    state.counters["time_per_segment"] = benchmark::Counter(segments, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["tests_per_s"] = benchmark::Counter(segments * gObjectCount, benchmark::Counter::kIsRate);
}

enum Search { REFERENCE, FAST_SSE2, FAST_AVX2 };

TriangleKernelChoice KernelOf(Search search) {
    return search == FAST_AVX2 ? TriangleKernelChoice::Avx2 : TriangleKernelChoice::Sse2;
}

// The engine samples with the reference or through an accelerator of the
// search's kernel, built from the scene and camera as they are now.
bool Use(benchmark::State& state, Search search) {
    if (search == REFERENCE) {
        UseSampling(Sampling::Reference);
        return true;
    }
    if (!Accelerator::CanRun(KernelOf(search))) {
        state.SkipWithError("this processor has no AVX2");
        return false;
    }
    RebuildAccelerator(KernelOf(search));
    return true;
}

void Restore() { RebuildAccelerator(); }

// One whole pass through the engine, as vesk-render and the program run it.
void BM_Pass(benchmark::State& state) {
    Setup();
    if (!Use(state, Search(state.range(0)))) return;
    for (auto _ : state) RenderWholePass();
    Restore();
    state.counters["passes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["segments_per_pass"] = double(gSegments.size());
    SegmentCounters(state, double(gSegments.size()));
}
BENCHMARK(BM_Pass)->ArgName("search")->Arg(REFERENCE)->Arg(FAST_SSE2)->Arg(FAST_AVX2)->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// What every pixel costs before its path does anything (the engine's own
// steps, the jitter, the sum), as a pass whose camera looks straight away from the room, so that
// every camera ray misses.
void BM_PassOfMisses(benchmark::State& state) {
    Setup();
    const Camera saved = gCamera;
    gCamera.at = {gCamera.eye.x, gCamera.eye.y, gCamera.eye.z - 1.0f};
    UpdateCamera(gCamera);
    const bool usable = Use(state, Search(state.range(0)));
    if (usable)
        for (auto _ : state) RenderWholePass();
    gCamera = saved;
    Restore();
    if (!usable) return;
    state.counters["passes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["time_per_pixel"] = benchmark::Counter(double(state.iterations()) * IMAGE_SIZE * IMAGE_SIZE,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PassOfMisses)->ArgName("search")->Arg(REFERENCE)->Arg(FAST_AVX2)->Unit(benchmark::kMillisecond);

// The nearest hit over the four lists for every segment of a pass: the four
// FindNearest calls Trace makes, against the one fast search over them.
void BM_FindNearest(benchmark::State& state) {
    Setup();
    const Search search = Search(state.range(0));
    if (!Use(state, search)) return;
    const Accelerator accelerator(gScene, gCamera, KernelOf(search));
    for (auto _ : state) {
        for (const Segment& s : gSegments) {
            Hit found;
            float best = trace_constants::MAX_HIT_DISTANCE;
            if (search == REFERENCE) {
                for (const ObjectList* list : gScene.SearchOrder())
                    best = FindNearest(*list, best, found.normal, found.point, found.object, s.origin, s.direction);
            } else {
                best = accelerator.FindNearest(best, s.origin, s.direction, found);
            }
            benchmark::DoNotOptimize(best);
            benchmark::DoNotOptimize(found.object);
        }
    }
    Restore();
    const double perPass = double(gSegments.size());
    state.counters["passes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    SegmentCounters(state, perPass);
}
BENCHMARK(BM_FindNearest)->ArgName("search")->Arg(REFERENCE)->Arg(FAST_SSE2)->Arg(FAST_AVX2)
    ->Unit(benchmark::kMillisecond);

// One pass of the parallel mode, on one thread (the calling one), of either
// estimator: what a pass of vesk-render --mode parallel costs a core. Each
// iteration renders the next pass, so that the sample numbers' index moves on
// as in a run.
void BM_ParallelPass(benchmark::State& state) {
    const film::Estimator estimator = state.range(0) ? film::Estimator::Light : film::Estimator::Path;
    const BuiltScene scene;
    std::string error;
    const std::unique_ptr<film::Workers> workers =
        film::Workers::Start(scene.GetAccelerator(), estimator, film::DEFAULT_SEED, 1, error);
    if (!workers) {
        state.SkipWithError(error.c_str());
        return;
    }
    film::FixedSums sums;
    std::uint64_t pass = 1;
    workers->Render(pass++, 1, sums);  // untimed: the first pass is the first to touch the tables
    for (auto _ : state) workers->Render(pass++, 1, sums);
    state.counters["passes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParallelPass)->ArgName("light")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The light estimator's sample numbers alone: every pixel of a pass takes
// `pairs` pairs, about what its paths take.
void BM_SampleNumbers(benchmark::State& state) {
    const int pairs = int(state.range(0));
    std::uint64_t pass = 1;
    for (auto _ : state) {
        double sum = 0;
        for (std::uint32_t pixel = 0; pixel < IMAGE_SIZE * IMAGE_SIZE; ++pixel) {
            film::SampleNumbers numbers(film::DEFAULT_SEED, pixel, pass);
            for (int i = 0; i < pairs; ++i) {
                const film::SampleNumbers::Pair p = numbers.Next2D();
                sum += p.x + p.y;
            }
        }
        benchmark::DoNotOptimize(sum);
        ++pass;
    }
    state.counters["pairs_per_s"] =
        benchmark::Counter(double(state.iterations()) * IMAGE_SIZE * IMAGE_SIZE * pairs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SampleNumbers)->ArgName("pairs")->Arg(8)->Arg(30)->Unit(benchmark::kMillisecond);

// The path estimator's draws alone: `draws` of them for every pixel of a pass.
void BM_PhiloxDraws(benchmark::State& state) {
    const int count = int(state.range(0));
    std::uint64_t pass = 1;
    for (auto _ : state) {
        int sum = 0;
        for (std::uint32_t pixel = 0; pixel < IMAGE_SIZE * IMAGE_SIZE; ++pixel) {
            film::PhiloxDraws draws(film::DEFAULT_SEED, pass, pixel);
            for (int i = 0; i < count; ++i) sum += draws.Next();
        }
        benchmark::DoNotOptimize(sum);
        ++pass;
    }
    state.counters["draws_per_s"] =
        benchmark::Counter(double(state.iterations()) * IMAGE_SIZE * IMAGE_SIZE * count, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhiloxDraws)->ArgName("draws")->Arg(16)->Unit(benchmark::kMillisecond);

// The resolve of a whole image: sums to bytes.
void BM_Resolve(benchmark::State& state) {
    Setup();
    for (auto _ : state) {
        gEngine.state = RenderState::Resolve;
        RenderUnit();
    }
    gEngine.state = RenderState::NewPass;
    state.counters["time_per_pixel"] = benchmark::Counter(double(state.iterations()) * IMAGE_SIZE * IMAGE_SIZE,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["resolves_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
