/*
 * Builds gScene's four object lists from the built-in tables, together with the camera and render
 * buffers, and deletes the lists again. InitScene overwrites the list pointers, so FreeScene must
 * run before it is called again.
 */
#include "scene/scene.h"

#include "render/camera.h"
#include "render/engine.h"
#include "scene/builtin_scene.h"

namespace vesk {
namespace {

ObjectList* NewList(const ObjectRecord* records, int count) {
    auto* list = new ObjectList;
    BuildObjectList(*list, records, count);
    return list;
}

void DeleteList(ObjectList*& list) {
    delete list;  // the destructor releases the objects
    // Nulling the pointer lets FreeScene run twice, since deleting null does nothing.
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
}

void FreeScene() {
    DeleteList(gScene.mirrorSphereList);
    DeleteList(gScene.glassSphereList);
    DeleteList(gScene.tallBlockList);
    DeleteList(gScene.roomList);
}

}  // namespace vesk
