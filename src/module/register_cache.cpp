/*
 * Exposes WaveCache to Python. It is built from one resolution value and reports that resolution
 * and its repr; the unique_ptr holder gives each Python object sole ownership of its cache.
 */
#include <memory>

#include "core/wave_cache.h"
#include "module/bindings.h"

namespace wavemint::bindings {

void register_cache(py::module_& m) {
    // A unique_ptr holder, unlike the envelopes' shared_ptr, so no C++ graph can share a cache
    // with Python.
    py::class_<WaveCache, std::unique_ptr<WaveCache>>(
        m, "WaveCache",
        "Cache for waveforms. The same envelope might yield both real and complex wave data "
        "which will be cached separately.")
        .def(py::init<double>(), py::arg("resolution"))
        .def(
            "resolution", [](const WaveCache& self) { return self.resolution(); },
            "Get the resolution of the cache.")
        .def("__repr__", [](const WaveCache& self) { return self.repr(); });
}

}  // namespace wavemint::bindings
