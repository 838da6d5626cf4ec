#pragma once
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <type_traits>

#include "module/python_version_guard.h"

#include "core/envelope.h"
#include "core/wave_cache.h"

namespace pybind11::detail {

// An instance made by __new__ whose __init__ or __setstate__ never completed
// has no C++ object behind it. Arguments of the module's own types are
// loaded through this caster, which treats such an instance as not matching
// (a TypeError listing the accepted arguments) instead of handing out a
// reference to memory that holds no object.
//
// The check runs before the generic loader: for an instance without a value
// that loader allocates raw storage of the parameter's type (for example
// sizeof(AbstractEnvelope)), which the instance later frees as its own,
// larger class. Refusing first means no such storage is ever allocated.
template <class T>
class initialized_caster : public type_caster_base<T> {
public:
    bool load(handle src, bool convert) {
        if (isinstance<T>(src) && !fully_constructed(src)) {
            this->value = nullptr;
            return true;
        }
        return type_caster_base<T>::load(src, convert);
    }

    static bool fully_constructed(handle src) {
        auto* inst = reinterpret_cast<instance*>(src.ptr());
        for (auto v_h : values_and_holders(inst))
            if (!v_h.holder_constructed()) return false;
        return true;
    }
};

// Every envelope class (and WaveCache) is loaded through that caster, so a
// parameter of a concrete class is guarded like one of the base class.
template <class T>
class type_caster<T, enable_if_t<std::is_base_of<wavemint::AbstractEnvelope, T>::value>>
    : public initialized_caster<T> {};
template <>
class type_caster<wavemint::WaveCache> : public initialized_caster<wavemint::WaveCache> {};

// Envelope handles (the arguments that keep the envelope, such as the other
// operand of `+` or the envelope of align) are loaded by the binding
// library's holder caster, which throws a RuntimeError for such an instance
// ("Unable to cast from non-held to held instance"). It is refused first, as
// not matching: the same TypeError as for a reference.
template <>
class type_caster<std::shared_ptr<wavemint::AbstractEnvelope>>
    : public copyable_holder_caster<wavemint::AbstractEnvelope,
                                    std::shared_ptr<wavemint::AbstractEnvelope>> {
public:
    bool load(handle src, bool convert) {
        if (isinstance<wavemint::AbstractEnvelope>(src) &&
            !initialized_caster<wavemint::AbstractEnvelope>::fully_constructed(src))
            return false;
        return copyable_holder_caster::load(src, convert);
    }
};

}  // namespace pybind11::detail

namespace wavemint::bindings {

namespace py = pybind11;

void register_cache(py::module_& m);
void register_envelopes(py::module_& m);
void register_shapes(py::module_& m);
void register_composites(py::module_& m);
void register_functions(py::module_& m);
void register_interrupt(py::module_& m);

}  // namespace wavemint::bindings
