// Where an object the accelerator returns was copied from.
#pragma once

#include <cstdint>

namespace vesk {

struct ObjectSource {
    int list = -1;            // in the order the lists were given; -1 for none
    std::int32_t index = -1;  // the entry in that list
};

}  // namespace vesk
