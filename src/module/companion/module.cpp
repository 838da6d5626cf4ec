#include "module/companion/companion.h"

namespace py = pybind11;

PYBIND11_MODULE(_wavemint_companion, m, py::multiple_interpreters::not_supported()) {
    m.doc() =
        "Native helpers of wavemint's Python companions, built from the module's own core. "
        "Private: use wavemint_awg.";
    wavemint::companion::register_export(m);
    wavemint::companion::register_audit(m);
}
