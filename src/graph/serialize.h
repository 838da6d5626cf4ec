#pragma once
#include <string>

#include "core/envelope.h"

namespace wavemint {

// Writes the graph under root to the persistent byte format: a uint64 node
// count, the node payloads in pre-order, then the uint32 child indices.
// Shared nodes are written once.
std::string serialize_graph(const AbstractEnvelope& root);

}  // namespace wavemint
