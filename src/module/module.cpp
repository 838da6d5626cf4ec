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
    register_interrupt(m);
    // Every concrete class the registrations made, and the cache: none may
    // be initialised twice.
    const py::object abstract = m.attr("AbstractEnvelope"), envelope = m.attr("Envelope");
    const py::object cache = m.attr("WaveCache");
    for (const auto& item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        const py::handle cls = item.second;
        if (!PyType_Check(cls.ptr()) || cls.is(abstract) || cls.is(envelope)) continue;
        const int derived = PyObject_IsSubclass(cls.ptr(), abstract.ptr());
        if (derived < 0) throw py::error_already_set();
        if (derived || cls.is(cache)) refuse_reinit(py::reinterpret_borrow<py::object>(cls));
    }
}
