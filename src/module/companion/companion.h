#pragma once
// The companion extension `_wavemint_companion`, built from the same core as
// the module and installed beside it, for the packages around the module:
// the native helpers of wavemint_awg (export, audits), and what the core owns
// for wavemint_inspect, wavemint_dask and the fuzzers (the kinds of nodes and
// their layouts, what a render of a graph would do) so that no Python code
// re-derives it. It is not part of the module's frame. One register file per
// concept; this header declares them for the entry.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "module/python_version_guard.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace wavemint::companion {

namespace py = pybind11;

void register_export(py::module_& m);
void register_audit(py::module_& m);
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

// A 1-D NumPy array of T seen as a pointer and a stride in elements. Arrays
// whose data is not aligned for T, or whose stride is not a positive whole
// number of elements, are refused (the Python side hands aligned,
// forward-strided arrays; this is the guard).
template <class T>
struct Strided {
    T* data;
    size_t stride;
    size_t size;
};

// Whether the elements of `a` are T (in native byte order).
template <class T>
bool holds(const py::handle& a) {
    return py::isinstance<py::array_t<T>>(a);
}

template <class T>
Strided<T> strided(const py::array& a, bool writable, const char* what) {
    if (!holds<T>(a))
        throw py::type_error(std::string(what) + " has the wrong dtype.");
    if (a.ndim() != 1) throw py::value_error(std::string(what) + " must be one-dimensional.");
    if (writable && !a.writeable()) throw py::value_error(std::string(what) + " is read-only.");
    const auto step = a.strides(0);
    const auto n = static_cast<size_t>(a.shape(0));
    const auto addr = reinterpret_cast<uintptr_t>(a.data());
    if (addr % alignof(T) != 0 || (n > 1 && (step <= 0 || step % static_cast<py::ssize_t>(sizeof(T)))))
        throw py::value_error(std::string(what) + " must be aligned with a positive stride.");
    T* p = static_cast<T*>(const_cast<void*>(a.data()));
    return {p, n > 1 ? static_cast<size_t>(step) / sizeof(T) : 1, n};
}

// A new C-contiguous NumPy array of `shape` (contents undefined). Large
// arrays are huge-page mappings of their own, as the module's renders are
// (arrays.cpp says why).
py::array new_array(const py::dtype& dtype, const std::vector<size_t>& shape);

// Several new arrays, in one mapping when they are large together.
struct ArraySpec {
    py::dtype dtype;
    std::vector<size_t> shape;
};
std::vector<py::array> new_arrays(const std::vector<ArraySpec>& specs);

template <class T>
py::array_t<T> new_array(size_t n) {
    return py::array_t<T>(new_array(py::dtype::of<T>(), {n}));
}

}  // namespace wavemint::companion
