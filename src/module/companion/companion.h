#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string_view>
#include <vector>

// _wavemint_companion: a second extension built from the same core as the
// module and installed beside it, for the packages around the module
// (wavemint_inspect, wavemint_dask) and the fuzzers. It answers what the
// core owns (the kinds of nodes and their layouts, what a render of a graph
// would do) so that no Python code re-derives it. It takes serialized graphs,
// never the module's objects, and is not part of the module's frame.
namespace wavemint::companion {

namespace py = pybind11;

void register_kinds(py::module_& m);
void register_plan(py::module_& m);
void register_placement(py::module_& m);

// The contents of a bytes object, read in place for the call.
inline std::string_view bytes_view(const py::bytes& b) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(b.ptr(), &data, &size) != 0) throw py::error_already_set();
    return std::string_view(data, static_cast<size_t>(size));
}

template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

}  // namespace wavemint::companion
