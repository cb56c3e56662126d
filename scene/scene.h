// The program-wide scene: the four object lists that rendering searches,
// built at start-up (startup/startup.h) and released at shut-down.
#pragma once

#include <array>

#include "scene/objects.h"

namespace vesk {

struct Scene {
    ObjectList* roomList = nullptr;
    ObjectList* tallBlockList = nullptr;
    ObjectList* glassSphereList = nullptr;
    ObjectList* mirrorSphereList = nullptr;

    static constexpr int LIST_COUNT = 4;
    // The order every search takes the lists in, each handing its best to the
    // next, so that a tie goes to the earlier list. The one place it is written.
    std::array<const ObjectList*, LIST_COUNT> SearchOrder() const {
        return {glassSphereList, mirrorSphereList, roomList, tallBlockList};
    }
};

inline Scene gScene;

}  // namespace vesk
