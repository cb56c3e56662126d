#include "startup/startup.h"

#include <memory>

#include "accel/accelerator.h"
#include "platform/random.h"
#include "render/camera.h"
#include "render/engine.h"
#include "scene/builtin_scene.h"
#include "scene/scene.h"

namespace vesk {
namespace {

// The exact mode runs on one thread: one accelerator, one state.
std::unique_ptr<const Accelerator> gAccelerator;
Accelerator::ThreadState gThreadState;

Rgb AcceleratedSample(std::int32_t row, std::int32_t column) {
    ProgramDraws draws;
    return gAccelerator->SamplePixel(gThreadState, row, column, draws);
}

ObjectList* NewList(const ObjectRecord* records, int count) {
    auto* list = new ObjectList;
    BuildObjectList(*list, records, count);
    return list;
}

void DeleteList(ObjectList*& list) {
    delete list;  // the destructor releases the objects
    list = nullptr;
}

}  // namespace

void InitScene() {
    SetBuiltinCamera(gCamera);
    UpdateCamera(gCamera);
    gScene.roomList = NewList(ROOM_RECORDS, ROOM_RECORD_COUNT);
    gScene.tallBlockList = NewList(TALL_BLOCK_RECORDS, TALL_BLOCK_RECORD_COUNT);
    gScene.glassSphereList = NewList(GLASS_SPHERE_RECORDS, GLASS_SPHERE_RECORD_COUNT);
    gScene.mirrorSphereList = NewList(MIRROR_SPHERE_RECORDS, MIRROR_SPHERE_RECORD_COUNT);
    InitRenderBuffers();
    RebuildAccelerator();
}

void FreeScene() {
    SetPixelSampler(nullptr);
    gAccelerator.reset();
    DeleteList(gScene.mirrorSphereList);
    DeleteList(gScene.glassSphereList);
    DeleteList(gScene.tallBlockList);
    DeleteList(gScene.roomList);
}

void RebuildAccelerator(TriangleKernelChoice kernel) {
    gAccelerator.reset();  // the old one's memory goes before the new one's is taken
    gAccelerator = std::make_unique<const Accelerator>(gScene, gCamera, kernel);
    SetPixelSampler(AcceleratedSample);
}

void UseSampling(Sampling sampling) {
    SetPixelSampler(sampling == Sampling::Accelerated && gAccelerator ? AcceleratedSample : nullptr);
}

const Accelerator* CurrentAccelerator() { return gAccelerator.get(); }

}  // namespace vesk
