/*
 * Turns the record tables into four object lists and builds an accelerator over them and the
 * camera; a rebuild replaces only the camera and the accelerator.
 */
#include "startup/built_scene.h"

#include "accel/accelerator.h"
#include "scene/builtin_scene.h"

namespace vesk {
namespace {

std::unique_ptr<ObjectList> NewList(const ObjectRecord* records, int count) {
    auto list = std::make_unique<ObjectList>();
    BuildObjectList(*list, records, count);
    return list;
}

}  // namespace

BuiltScene::BuiltScene(TriangleKernelChoice kernel) {
    SetBuiltinCamera(camera_);
    UpdateCamera(camera_);
    room_ = NewList(ROOM_RECORDS, ROOM_RECORD_COUNT);
    tallBlock_ = NewList(TALL_BLOCK_RECORDS, TALL_BLOCK_RECORD_COUNT);
    glassSphere_ = NewList(GLASS_SPHERE_RECORDS, GLASS_SPHERE_RECORD_COUNT);
    mirrorSphere_ = NewList(MIRROR_SPHERE_RECORDS, MIRROR_SPHERE_RECORD_COUNT);
    view_ = Scene{room_.get(), tallBlock_.get(), glassSphere_.get(), mirrorSphere_.get()};
    accelerator_ = std::make_unique<const Accelerator>(view_, camera_, kernel);
}

// Defaulted here because the header only declares Accelerator, and unique_ptr needs the complete
// type to delete it.
BuiltScene::~BuiltScene() = default;

void BuiltScene::Rebuild(const Camera& camera, TriangleKernelChoice kernel) {
    accelerator_.reset();
    // Unlike the constructor, this runs no UpdateCamera: the caller passes a camera whose derived
    // values are already current.
    camera_ = camera;
    accelerator_ = std::make_unique<const Accelerator>(view_, camera_, kernel);
}

}  // namespace vesk
