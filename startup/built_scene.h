// The built-in scene as one object: the four lists built from the tables
// (scene/builtin_scene.h), the built-in camera, and the accelerator built
// from the two. It touches none of the program's globals, so a headless run
// or a test can hold one of its own beside the program's (the program's
// start-up, startup.h, keeps its one in gScene and gCamera).
#pragma once

#include <memory>

#include "accel/kernel_choice.h"
#include "render/camera.h"
#include "scene/objects.h"
#include "scene/scene.h"

namespace vesk {

class Accelerator;

class BuiltScene {
public:
    // Sets up the camera, builds the lists and then the accelerator; kernel
    // must be one this processor can run (Accelerator::CanRun), or Automatic.
    explicit BuiltScene(TriangleKernelChoice kernel = TriangleKernelChoice::Automatic);
    // Releases the accelerator, then the lists, last built first.
    ~BuiltScene();
    // Not copied nor moved: the accelerator and the Scene view point into the
    // lists, and whoever was handed those pointers keeps them.
    BuiltScene(const BuiltScene&) = delete;
    BuiltScene& operator=(const BuiltScene&) = delete;

    // The lists as a Scene (its pointers are this object's, valid while it lives).
    const Scene& GetLists() const { return view_; }
    const Camera& GetCamera() const { return camera_; }
    const Accelerator& GetAccelerator() const { return *accelerator_; }

    // Takes this camera and builds the accelerator afresh from it and the
    // lists as they are now: the one way a change to either reaches the
    // accelerated samples. The old accelerator's memory goes before the new
    // one's is taken.
    void Rebuild(const Camera& camera, TriangleKernelChoice kernel = TriangleKernelChoice::Automatic);

private:
    // In the order they are built, so that they are released last built first.
    std::unique_ptr<ObjectList> room_, tallBlock_, glassSphere_, mirrorSphere_;
    Scene view_;
    Camera camera_;
    std::unique_ptr<const Accelerator> accelerator_;
};

}  // namespace vesk
