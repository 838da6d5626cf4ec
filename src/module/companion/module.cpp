#include "module/companion/companion.h"

namespace py = pybind11;
using namespace wavemint::companion;

PYBIND11_MODULE(_wavemint_companion, m, py::multiple_interpreters::not_supported()) {
    m.doc() =
        "What the wavemint core owns, for the packages around the module: the kinds of nodes "
        "and their layouts, and what a render of a serialized graph would do.";
    register_kinds(m);
    register_plan(m);
    register_placement(m);
}
