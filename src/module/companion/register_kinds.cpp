/*
 * Gives Python the node kinds of kind_catalogue as one dict per kind and publishes the core's
 * shift-search step count as a module constant.
 */
#include <string>

#include "graph/kind_catalogue.h"
#include "module/companion/companion.h"
#include "render/shift_interval.h"

namespace wavemint::companion {

namespace {

// The switch names every NodeFamily enumerator. The empty string is reached only for a value
// outside them.
const char* family_name(NodeFamily f) {
    switch (f) {
        case NodeFamily::Shape: return "shape";
        case NodeFamily::Phasor: return "phasors";
        case NodeFamily::Mix: return "mix";
        case NodeFamily::Shift: return "shift";
        case NodeFamily::Product: return "product";
        case NodeFamily::Sum: return "sum";
    }
    return "";
}

py::dict kind_dict(const KindLayout& k) {
    py::list fields;
    for (const FieldLayout& f : k.fields)
        fields.append(py::make_tuple(std::string(f.name), std::string(1, f.type)));
    py::dict d;
    d["code"] = k.code;
    d["name"] = std::string(k.name);
    d["family"] = family_name(k.family);
    d["what"] = std::string(k.payload);
    // fixed_bytes and children pass through as plain numbers, -1 included.
    d["fixed_bytes"] = k.fixed_bytes;
    d["children"] = k.children;
    d["fields"] = py::tuple(fields);
    return d;
}

}  // namespace

void register_kinds(py::module_& m) {
    m.def(
        "kinds",
        [] {
            py::list out;
            for (const KindLayout& k : kind_catalogue()) out.append(kind_dict(k));
            return out;
        },
        "Every kind of node in type-code order, as a dict: code, name (the class; EnvProd "
        "for both products), family (shape, phasors, mix, shift, product or sum), what (the "
        "text the reader names a short payload by), fixed_bytes (the payload after the code, "
        "-1 when its length varies), children (child indices per node, -1: the payload's "
        "count) and fields ((name, struct code) in byte order, of a fixed payload).");
    // Set once at import, from the same constant the render uses.
    m.attr("SHIFT_SEARCH_STEPS") = kShiftSearchSteps;
}

}  // namespace wavemint::companion
