#include <Python.h>

#include <exception>

#include "module/bindings.h"
#include "render/interrupt.h"

namespace wavemint::bindings {

namespace {

// A long render asks, between pieces of work on the thread that called it,
// whether Python has a signal to handle (Ctrl-C): Python's handler runs
// then, and an exception it raises (KeyboardInterrupt) stops the render.
// Only a thread that holds the interpreter can ask; a deep graph renders on
// a helper thread with a large stack, where the interpreter handles the
// signal once the render returns.
bool python_interrupted() {
    if (!PyGILState_Check()) return false;
    return PyErr_CheckSignals() != 0;
}

}  // namespace

void register_interrupt(py::module_&) {
    set_interrupt_check(&python_interrupted);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const RenderInterrupted&) {
            // The handler's exception is already set; it stands.
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
}

}  // namespace wavemint::bindings
