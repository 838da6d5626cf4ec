#pragma once
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace wavemint::bindings {

namespace py = pybind11;

void register_cache(py::module_& m);
void register_envelopes(py::module_& m);
void register_shapes(py::module_& m);
void register_composites(py::module_& m);
void register_functions(py::module_& m);

}  // namespace wavemint::bindings
