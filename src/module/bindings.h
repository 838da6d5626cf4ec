#pragma once
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// Loading the module under another Python minor version must reach the
// version check in PyInit_wavemint and fail with its ImportError. The
// binding library refers to this 3.12 internal, which later versions no
// longer export; with a strong reference the dynamic loader would refuse the
// file before the check runs. A weak reference resolves normally under 3.12.
#pragma weak _PyThreadState_UncheckedGet

namespace wavemint::bindings {

namespace py = pybind11;

void register_cache(py::module_& m);
void register_envelopes(py::module_& m);
void register_shapes(py::module_& m);
void register_composites(py::module_& m);
void register_functions(py::module_& m);

}  // namespace wavemint::bindings
