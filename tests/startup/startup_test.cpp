#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "accel/accelerator.h"
#include "render/camera.h"
#include "render/program_draws.h"
#include "scene/builtin_scene.h"
#include "scene/scene.h"
#include "startup/built_scene.h"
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

// One pass of the program's estimator through a built scene's accelerator,
// in the engine's order, from the generator at program start.
std::vector<Rgb> PassOf(const BuiltScene& scene) {
    SetRandomState(1);
    Accelerator::ThreadState state;
    std::vector<Rgb> samples;
    for (int row = 0; row < IMAGE_SIZE; ++row)
        for (int column = 0; column < IMAGE_SIZE; ++column) {
            ProgramDraws draws;
            samples.push_back(scene.GetAccelerator().SamplePixel(state, row, column, draws));
        }
    return samples;
}

std::uint64_t HashOf(const std::vector<Rgb>& samples) {
    return testing::Fnv1a(samples.data(), samples.size() * sizeof(Rgb));
}

// A built scene is the program's start-up without its globals: building one
// leaves gScene, gCamera and the engine's sampler alone, and its pass is the
// one the engine sums after InitScene, to the bit, with the same draws.
TEST(BuiltSceneTest, IsTheStartUpsSceneWithoutTheGlobals) {
    FreeScene();
    gCamera = Camera{};
    const auto scene = std::make_unique<BuiltScene>();
    EXPECT_EQ(gScene.roomList, nullptr);
    EXPECT_EQ(gCamera.eye.z, 0.0f);
    EXPECT_EQ(CurrentAccelerator(), nullptr);
    ExpectListMatches(scene->GetLists().roomList, ROOM_RECORDS, ROOM_RECORD_COUNT);
    ExpectListMatches(scene->GetLists().tallBlockList, TALL_BLOCK_RECORDS, TALL_BLOCK_RECORD_COUNT);
    ExpectListMatches(scene->GetLists().glassSphereList, GLASS_SPHERE_RECORDS, GLASS_SPHERE_RECORD_COUNT);
    ExpectListMatches(scene->GetLists().mirrorSphereList, MIRROR_SPHERE_RECORDS, MIRROR_SPHERE_RECORD_COUNT);
    const std::vector<Rgb> built = PassOf(*scene);
    const std::uint32_t drawn = RandomState();

    testing::SceneFixture fixture;
    EXPECT_EQ(std::memcmp(&gCamera, &scene->GetCamera(), sizeof(Camera)), 0);
    EXPECT_NE(gScene.roomList, scene->GetLists().roomList);  // lists of its own
    StartRender();
    for (int traced = 0; traced < IMAGE_SIZE * IMAGE_SIZE;)
        if (RenderUnit() == RenderState::Tracing) ++traced;
    EXPECT_EQ(RandomState(), drawn);
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i) {
        const float* sum = gEngine.accumulation.sums[i];
        ASSERT_TRUE(sum[0] == built[i].r && sum[1] == built[i].g && sum[2] == built[i].b) << "pixel " << i;
    }
}

// Two built scenes share nothing: a change to one's list or camera, rebuilt
// into its accelerator, is not seen by the other, which also outlives it.
TEST(BuiltSceneTest, TwoAreIndependent) {
    auto changed = std::make_unique<BuiltScene>();
    const BuiltScene kept;
    const std::uint64_t before = HashOf(PassOf(kept));
    EXPECT_EQ(HashOf(PassOf(*changed)), before);

    changed->GetLists().mirrorSphereList->items[0]->material.color[0] = 0.25f;
    EXPECT_EQ(HashOf(PassOf(*changed)), before);  // not seen before the rebuild
    changed->Rebuild(changed->GetCamera());
    const std::uint64_t recoloured = HashOf(PassOf(*changed));
    EXPECT_NE(recoloured, before);

    Camera moved = changed->GetCamera();
    moved.eye.x += 40.0f;
    UpdateCamera(moved);
    changed->Rebuild(moved);
    EXPECT_EQ(changed->GetCamera().eye.x, moved.eye.x);
    EXPECT_NE(HashOf(PassOf(*changed)), recoloured);
    EXPECT_EQ(kept.GetCamera().eye.x, 278.0f);

    EXPECT_EQ(kept.GetLists().mirrorSphereList->items[0]->material.color[0],
              MIRROR_SPHERE_RECORDS[0].material.color[0]);
    EXPECT_EQ(HashOf(PassOf(kept)), before);
    changed.reset();
    EXPECT_EQ(HashOf(PassOf(kept)), before);
}

}  // namespace
}  // namespace vesk
