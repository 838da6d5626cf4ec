#include <complex>
#include <memory>

#include "core/envelope.h"
#include "module/bindings.h"
#include "module/real_inputs.h"

namespace wavemint::bindings {

namespace {
// Python numbers reach the operators as float64 (complex: two float64) and
// are rounded to float32 factors here. A NumPy complex scalar is not a real
// number here, so it reaches the complex product.
EnvHandle mul_real(AbstractEnvelope& self, RealNumber r) {
    return self.mul(static_cast<float>(r.value));
}
EnvHandle mul_complex(AbstractEnvelope& self, std::complex<double> z) {
    return self.mul(std::complex<float>(static_cast<float>(z.real()), static_cast<float>(z.imag())));
}
}  // namespace

void register_envelopes(py::module_& m) {
    using Abs = AbstractEnvelope;
    // These stay lambdas taking self by reference, not member pointers. The
    // caster in bindings.h loads an instance whose __init__ or __setstate__
    // never completed as a null value: bound to a reference, the call is
    // refused with a TypeError; a member pointer would receive self as that
    // null pointer and call through it.
    py::class_<Abs, std::shared_ptr<Abs>>(m, "AbstractEnvelope")
        .def("start", [](const Abs& self) { return self.start(); })
        .def("end", [](const Abs& self) { return self.end(); })
        .def("is_complex", [](const Abs& self) { return self.is_complex(); })
        .def("copy", [](const Abs& self) { return self.copy(); })
        .def("__copy__", [](const Abs& self) { return self.copy(); })
        .def("__add__", [](Abs& self, RealNumber c) { return self.add(c.value); }, py::arg("other"))
        .def("__add__", [](Abs& self, const EnvHandle& e) { return self.add(e); },
             py::arg("other").none(false))
        .def("__radd__", [](Abs& self, RealNumber c) { return self.add(c.value); }, py::arg("other"))
        .def("__radd__", [](Abs& self, const EnvHandle& e) { return self.add(e); },
             py::arg("other").none(false))
        .def("__iadd__", [](Abs& self, const EnvHandle& e) { return self.iadd(e); },
             py::arg("other").none(false))
        .def("__mul__", &mul_real, py::arg("other"))
        .def("__mul__", &mul_complex, py::arg("other"))
        .def("__rmul__", &mul_real, py::arg("other"))
        .def("__rmul__", &mul_complex, py::arg("other"))
        .def("__rshift__", [](Abs& self, RealNumber dt) { return self.shift(dt.value); }, py::arg("other"))
        .def("__repr__", [](const Abs& self) { return self.name(); });

    py::class_<Envelope, Abs, std::shared_ptr<Envelope>>(m, "Envelope");
}

}  // namespace wavemint::bindings
