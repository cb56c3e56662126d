#include "scene/upward.h"
