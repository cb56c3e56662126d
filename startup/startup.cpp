#include "startup/startup.h"

#include <memory>

#include "accel/accelerator.h"
#include "platform/random.h"
#include "render/camera.h"
#include "render/engine.h"
#include "render/program_draws.h"
#include "scene/scene.h"
#include "startup/built_scene.h"

namespace vesk {
namespace {

// The program's one built scene, which gScene and gCamera show.
std::unique_ptr<BuiltScene> gBuilt;
// The exact mode runs on one thread: one accelerator, one state. The
// accelerator is gBuilt's, kept here too so that a sample reaches it in one load.
const Accelerator* gAccelerator = nullptr;
Accelerator::ThreadState gThreadState;

Rgb AcceleratedSample(std::int32_t row, std::int32_t column) {
    ProgramDraws draws;
    return gAccelerator->SamplePixel(gThreadState, row, column, draws);
}

void UseBuiltAccelerator() {
    gAccelerator = &gBuilt->GetAccelerator();
    SetPixelSampler(AcceleratedSample);
}

}  // namespace

void InitScene() {
    gBuilt = std::make_unique<BuiltScene>();
    gCamera = gBuilt->GetCamera();
    gScene = gBuilt->GetLists();
    InitRenderBuffers();
    UseBuiltAccelerator();
}

void FreeScene() {
    SetPixelSampler(nullptr);
    gAccelerator = nullptr;
    gBuilt.reset();
    gScene = Scene{};
}

void RebuildAccelerator(TriangleKernelChoice kernel) {
    if (!gBuilt) return;
    gAccelerator = nullptr;
    gBuilt->Rebuild(gCamera, kernel);
    UseBuiltAccelerator();
}

void UseSampling(Sampling sampling) {
    SetPixelSampler(sampling == Sampling::Accelerated && gAccelerator ? AcceleratedSample : nullptr);
}

const Accelerator* CurrentAccelerator() { return gAccelerator; }

}  // namespace vesk
