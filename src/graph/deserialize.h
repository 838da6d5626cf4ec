#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/envelope.h"

namespace wavemint {

// Rebuilds the graph written by serialize_graph and returns node 0, sharing
// nodes exactly as they were shared when written. Input that is not such a
// byte string (truncated, out-of-range counts or indices, cycles, graphs
// deeper than kMaxGraphDepth or expanding to an unreasonable number of
// paths) raises std::runtime_error; nothing is read outside the input.
EnvHandle deserialize_graph(std::string_view bytes);

// The leaves of a serialized graph (its shapes and MixExps), each built on
// its own, with its node number; the input is checked as deserialize_graph
// checks it. For readers that follow the graph node by node and ask what
// the module makes of a leaf (its cache name and key, its span).
struct NumberedLeaf {
    uint32_t node;
    EnvHandle leaf;
};
std::vector<NumberedLeaf> read_leaves(std::string_view bytes);

}  // namespace wavemint
