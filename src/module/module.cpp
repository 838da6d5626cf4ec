#include "module/bindings.h"
#include "module/init_once.h"

namespace py = pybind11;
using namespace wavemint::bindings;

#ifndef WAVEMINT_VERSION
#define WAVEMINT_VERSION "0+unknown"
#endif

namespace {
// The version of the installed distribution; the version this file was
// built as when the module is loaded without its metadata (from a build tree).
void set_version(py::module_& m) {
    try {
        m.attr("__version__") =
            py::module_::import("importlib.metadata").attr("version")("wavemint");
    } catch (py::error_already_set&) {
        m.attr("__version__") = WAVEMINT_VERSION;
    }
}
}  // namespace

PYBIND11_MODULE(wavemint, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Pulse envelopes implemented in native code.";
    set_version(m);
    register_cache(m);
    register_envelopes(m);
    register_shapes(m);
    register_composites(m);
    register_functions(m);
    for (const char* name :
         {"WaveCache", "Gaussian", "GaussianDRAG", "CosineDRAG", "Triangle", "Rect", "Flattop",
          "RippleRect", "PowerSineCosine", "GaussianXPower", "Custom", "MixExp", "EnvMix",
          "EnvShift", "RealEnvProd", "COMPLEXEnvProd", "EnvSum"})
        refuse_reinit(m.attr(name));
}
