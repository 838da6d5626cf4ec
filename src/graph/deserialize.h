#pragma once
#include <string>
#include <string_view>

#include "core/envelope.h"

namespace wavemint {

// Rebuilds the graph written by serialize_graph and returns node 0, sharing
// nodes exactly as they were shared when written. Input that is not such a
// byte string (truncated, out-of-range counts or indices, cycles, graphs
// deeper than kMaxGraphDepth or expanding to an unreasonable number of
// paths) raises std::runtime_error; nothing is read outside the input.
EnvHandle deserialize_graph(std::string_view bytes);

}  // namespace wavemint
