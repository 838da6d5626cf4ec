#pragma once
#include "core/envelope.h"

namespace wavemint {

// Deep copy of a composite graph: composites are rebuilt on every path that
// reaches them, each leaf (shape, Custom, MixExp) is copied once and shared.
EnvHandle deep_copy(const AbstractEnvelope& root);

}  // namespace wavemint
