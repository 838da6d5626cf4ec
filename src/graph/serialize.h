#pragma once
#include <string>

#include "core/byte_io.h"
#include "core/envelope.h"
#include "core/growing_array.h"

namespace wavemint {

// The graph under root in the persistent byte format: a uint64 node count,
// the node payloads in pre-order, then the uint32 child indices. Shared
// nodes are written once. Held in two parts, to be copied straight to where
// the caller keeps the bytes.
class SerializedGraph {
public:
    SerializedGraph(GrowingArray<char> nodes, GrowingArray<ChildIndex> indices)
        : nodes_(std::move(nodes)), indices_(std::move(indices)) {}
    size_t size() const;
    void copy_to(char* out) const;  // size() bytes

private:
    GrowingArray<char> nodes_;
    GrowingArray<ChildIndex> indices_;
};

SerializedGraph serialize_parts(const AbstractEnvelope& root);
std::string serialize_graph(const AbstractEnvelope& root);

}  // namespace wavemint
