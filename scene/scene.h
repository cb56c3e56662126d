// The program-wide scene: the four object lists that rendering searches,
// built once at start-up and released at shut-down.
#pragma once

#include "scene/objects.h"

namespace vesk {

struct Scene {
    ObjectList* roomList = nullptr;
    ObjectList* tallBlockList = nullptr;
    ObjectList* glassSphereList = nullptr;
    ObjectList* mirrorSphereList = nullptr;
};

inline Scene gScene;

// Sets up the camera, builds the four lists from the built-in tables and
// initialises the render buffers. Expects the lists not to be built.
void InitScene();

// Releases the lists, last built first. Does nothing for a list that is not
// built, so a second call, or a call before InitScene, is harmless.
void FreeScene();

}  // namespace vesk
