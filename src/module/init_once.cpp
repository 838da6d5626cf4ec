#include "module/init_once.h"

namespace wavemint::bindings {

namespace {

// Whether a binding-library instance already holds its C++ object.
bool initialised(py::handle self) {
    if (!py::isinstance(self, py::type::of<AbstractEnvelope>()) &&
        !py::isinstance(self, py::type::of<WaveCache>()))
        return false;
    auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
    for (auto v_h : py::detail::values_and_holders(inst))
        if (v_h.holder_constructed()) return true;
    return false;
}

void wrap(py::object& cls, const char* method) {
    if (!py::hasattr(cls, method)) return;
    py::object original = cls.attr(method);
    const std::string doc = py::str(original.attr("__doc__"));
    const std::string what = std::string(method);
    py::options options;
    options.disable_function_signatures();  // the wrapped method's own signature is in `doc`
    py::cpp_function checked(
        [original, what](py::args args, py::kwargs kwargs) -> py::object {
            if (!args.empty() && initialised(args[0]))
                throw py::type_error(std::string(Py_TYPE(args[0].ptr())->tp_name) +
                                     " object is already initialised; " + what +
                                     " cannot initialise it again.");
            return original(*args, **kwargs);
        },
        // A name other than __init__ or __setstate__, which the binding library
        // treats as constructors and would skip for an initialised object.
        py::name(("checked" + what).c_str()), py::is_method(cls), doc.c_str());
    py::setattr(cls, method, checked);
}

}  // namespace

void refuse_reinit(py::object cls) {
    wrap(cls, "__init__");
    wrap(cls, "__setstate__");
}

}  // namespace wavemint::bindings
