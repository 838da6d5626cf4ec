#pragma once
// Parameters that only take real values. NumPy converts a complex value to a
// real one by dropping its imaginary part (with a ComplexWarning); these
// parameters refuse complex input instead, so that a complex amplitude reaches
// the complex overload of the same function, and a complex time or bound is a
// TypeError rather than a silently truncated number.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace wavemint::bindings {

namespace py = pybind11;

// A real number (float64) that is not a NumPy complex scalar.
struct RealNumber {
    double value = 0.0;
};

// An array-like converted to a NumPy array of T, unless it holds complex values.
template <class T>
struct RealArray {
    py::array_t<T, py::array::forcecast> array;
};

// True for a Python complex, a NumPy complex scalar, a complex NumPy array,
// and a sequence that NumPy would turn into a complex array.
inline bool holds_complex(py::handle src) {
    if (PyComplex_Check(src.ptr())) return true;
    if (PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr())) return false;
    try {
        return py::module_::import("numpy").attr("iscomplexobj")(src).cast<bool>();
    } catch (py::error_already_set&) {
        return false;  // not array-like: the real conversion rejects it
    }
}

// A NumPy complex scalar of any precision, looked up only when NumPy is
// loaded (importing the module does not import NumPy).
inline bool is_numpy_complex_scalar(py::handle src) {
    if (PyComplex_Check(src.ptr())) return true;
    if (PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr())) return false;
    py::dict modules = py::module_::import("sys").attr("modules");
    if (!modules.contains("numpy")) return false;
    return py::isinstance(src, modules["numpy"].attr("complexfloating"));
}

}  // namespace wavemint::bindings

namespace pybind11::detail {

template <>
class type_caster<wavemint::bindings::RealNumber> {
    using Inner = make_caster<double>;

public:
    PYBIND11_TYPE_CASTER(wavemint::bindings::RealNumber, Inner::name);

    bool load(handle src, bool convert) {
        if (convert && wavemint::bindings::is_numpy_complex_scalar(src)) return false;
        Inner inner;
        if (!inner.load(src, convert)) return false;
        value.value = cast_op<double>(inner);
        return true;
    }
};

template <class T>
class type_caster<wavemint::bindings::RealArray<T>> {
    using Array = array_t<T, array::forcecast>;
    using Inner = make_caster<Array>;

public:
    PYBIND11_TYPE_CASTER(wavemint::bindings::RealArray<T>, Inner::name);

    bool load(handle src, bool convert) {
        // Without conversion only an array of exactly T matches, never a complex one.
        if (convert && wavemint::bindings::holds_complex(src)) return false;
        Inner inner;
        if (!inner.load(src, convert)) return false;
        value.array = cast_op<Array&&>(std::move(inner));
        return true;
    }
};

}  // namespace pybind11::detail
