#include "render/engine.h"
