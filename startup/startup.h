// The program's start-up of the core, above the scene, the renderer and the
// accelerator: the camera, the scene's lists, the render buffers, and the
// accelerator built from the first two, through which the engine samples.
// The scene is one BuiltScene (built_scene.h), shown through the program-wide
// gScene and gCamera; a run that needs no globals holds a BuiltScene itself.
#pragma once

#include "accel/kernel_choice.h"

namespace vesk {

class Accelerator;

// Sets up the camera, builds the four lists from the built-in tables,
// initialises the render buffers and builds the accelerator, which the
// engine then samples with. Expects the lists not to be built.
void InitScene();

// Releases the accelerator, then the lists, last built first; the engine
// samples with the reference again. Does nothing for a list that is not
// built, so a second call, or a call before InitScene, is harmless.
void FreeScene();

// Builds the accelerator afresh from gScene and gCamera as they are now: the
// one way a change to either reaches the accelerated samples. gScene's lists
// are the built scene's own, changed in place if at all. Does nothing before
// InitScene or after FreeScene.
void RebuildAccelerator(TriangleKernelChoice kernel = TriangleKernelChoice::Automatic);

// The engine samples with the reference (SamplePixel over gScene and
// gCamera) or through the accelerator (the default once it is built).
enum class Sampling { Reference, Accelerated };
void UseSampling(Sampling sampling);

// The accelerator the engine samples through; null before InitScene.
const Accelerator* CurrentAccelerator();

}  // namespace vesk
