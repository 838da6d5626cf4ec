#pragma once
// Every shape class: the family header that code dispatching over all node
// kinds includes (the deserializer's table of readers).
#include "shapes/basic_shapes.h"
#include "shapes/cosine.h"
#include "shapes/custom.h"
#include "shapes/drag.h"
#include "shapes/gaussian.h"
#include "shapes/smooth_rect.h"
