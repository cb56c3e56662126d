// The one scene Vesk renders: a closed box (white, red and blue walls, a light
// just under the ceiling), a tall block, a glass sphere on the floor and a
// mirror sphere on the block. Box x 0..556, y 0..548.8 (up), z 0..559.2.
#pragma once

#include "scene/scene_types.h"

namespace vesk {

inline constexpr int ROOM_RECORD_COUNT = 14;
inline constexpr int TALL_BLOCK_RECORD_COUNT = 10;
inline constexpr int GLASS_SPHERE_RECORD_COUNT = 1;
inline constexpr int MIRROR_SPHERE_RECORD_COUNT = 1;

extern const ObjectRecord ROOM_RECORDS[ROOM_RECORD_COUNT];
extern const ObjectRecord TALL_BLOCK_RECORDS[TALL_BLOCK_RECORD_COUNT];
extern const ObjectRecord GLASS_SPHERE_RECORDS[GLASS_SPHERE_RECORD_COUNT];
extern const ObjectRecord MIRROR_SPHERE_RECORDS[MIRROR_SPHERE_RECORD_COUNT];

}  // namespace vesk
