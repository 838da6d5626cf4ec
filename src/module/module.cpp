#include "module/bindings.h"

namespace py = pybind11;
using namespace wavemint::bindings;

PYBIND11_MODULE(wavemint, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Pulse envelopes implemented in native code.";
    register_cache(m);
    register_envelopes(m);
    register_shapes(m);
    register_composites(m);
    register_functions(m);
}
