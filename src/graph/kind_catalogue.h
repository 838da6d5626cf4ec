#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/node_kind.h"
#include "graph/kind_layouts.h"

namespace wavemint {

// Every kind of node as the byte format writes it, from the kind table and
// each class's description of its payload: the readers outside the module
// (the Python format reader) take their layouts from here instead of
// restating them.
struct KindLayout {
    uint8_t code;
    std::string_view name;     // the class, e.g. "Gaussian" ("EnvProd" for both products)
    NodeFamily family;
    std::string_view payload;  // what the reader's truncation error names
    long fixed_bytes;          // the payload after the code, -1 when variable
    int64_t children;          // child indices per node, -1: the payload's count
    std::vector<FieldLayout> fields;  // of a fixed payload, in byte order
};

std::vector<KindLayout> kind_catalogue();

}  // namespace wavemint
