#include <gtest/gtest.h>

#include <cstring>

#include "render/camera.h"
#include "scene/builtin_scene.h"
#include "scene/scene.h"
#include "tests/test_support.h"

namespace vesk {
namespace {

void ExpectListMatches(const ObjectList* list, const ObjectRecord* records, int count) {
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(list->items[i], nullptr);
        EXPECT_EQ(list->items[i]->kind, records[i].kind);
        EXPECT_EQ(std::memcmp(&list->items[i]->material, &records[i].material, sizeof(Material)), 0);
    }
}

TEST(InitScene, BuildsListsCameraAndPlaceholder) {
    testing::SceneFixture scene;
    ExpectListMatches(gScene.roomList, ROOM_RECORDS, 14);
    ExpectListMatches(gScene.tallBlockList, TALL_BLOCK_RECORDS, 10);
    ExpectListMatches(gScene.glassSphereList, GLASS_SPHERE_RECORDS, 1);
    ExpectListMatches(gScene.mirrorSphereList, MIRROR_SPHERE_RECORDS, 1);

    EXPECT_EQ(gCamera.eye.z, -800.0f);
    EXPECT_EQ(gCamera.fovY, 0.78539819f);
    EXPECT_EQ(gCamera.inverseView.m[3][2], -800.0f);  // the eye, as the fourth row

    EXPECT_EQ(PassNumber(), 0);
    const std::uint8_t* p = DisplayPixels();
    struct Corner {
        int row, column;
        std::uint8_t r, g, b;
    } corners[] = {{0, 0, 255, 0, 0}, {0, 255, 255, 255, 0}, {255, 0, 255, 0, 255}, {255, 255, 255, 255, 255},
                   {17, 200, 255, 200, 17}};
    for (const Corner& c : corners) {
        const std::uint8_t* px = p + 4 * (c.row * IMAGE_SIZE + c.column);
        EXPECT_EQ(px[0], c.r);
        EXPECT_EQ(px[1], c.g);
        EXPECT_EQ(px[2], c.b);
    }
}

TEST(FreeScene, ReleasesEveryListAndIsSafeToRepeat) {
    FreeScene();  // nothing built: does nothing
    EXPECT_EQ(gScene.roomList, nullptr);
    InitScene();
    FreeScene();
    EXPECT_EQ(gScene.roomList, nullptr);
    EXPECT_EQ(gScene.tallBlockList, nullptr);
    EXPECT_EQ(gScene.glassSphereList, nullptr);
    EXPECT_EQ(gScene.mirrorSphereList, nullptr);
    FreeScene();
    EXPECT_EQ(gScene.roomList, nullptr);
}

}  // namespace
}  // namespace vesk
