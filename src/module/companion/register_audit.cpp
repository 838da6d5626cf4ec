/*
 * Exposes two Python checks on the module's envelopes. audit runs audit_graph on each envelope of
 * a list under one set of limits and turns each report into a tuple, and same_graph compares two
 * envelopes. Both checks get their envelopes through envelope_of, so an item that is not an
 * envelope raises TypeError, and audit then stops before the items after it.
 */
#include <memory>
#include <string>

#include "audit/graph_audit.h"
#include "module/companion/companion.h"

namespace wavemint::companion {

namespace {

// The module's envelope behind a Python object, through pybind11's shared
// type registry (the module registers its classes, this extension was built
// with it by the same compiler). An object that is not a complete envelope
// (not an envelope, or one whose __init__ never ran) is a TypeError.
std::shared_ptr<AbstractEnvelope> envelope_of(const py::handle& obj, const char* what) {
    std::shared_ptr<AbstractEnvelope> env;
    // A failed cast and a cast that yields an empty pointer both end at the one TypeError below.
    try {
        env = obj.cast<std::shared_ptr<AbstractEnvelope>>();
    } catch (const py::cast_error&) {
        env.reset();
    }
    if (!env) throw py::type_error(std::string(what) + " is not a wavemint envelope.");
    return env;
}

// The enums go out as plain ints, so Python reads problem and code by number, in the field order
// the audit docstring gives.
py::tuple fault_tuple(const AuditFault& f) {
    return py::make_tuple(static_cast<int>(f.problem), f.term, static_cast<int>(f.code),
                          f.complex_product, f.field, f.sample, f.value, f.imag, f.own);
}

}  // namespace

void register_audit(py::module_& m) {
    m.def(
        "audit",
        [](const py::list& envs, double resolution, int64_t resolution_units,
           bool allow_aliasing, bool fingerprint) {
            AuditLimits limits;
            limits.resolution = resolution;
            limits.resolution_units = resolution_units;
            limits.allow_aliasing = allow_aliasing;
            limits.fingerprint = fingerprint;
            // Written as a negated comparison so that a NaN resolution is refused as well, since
            // every comparison with NaN is false.
            if (!(resolution > 0.0) || resolution_units < 1)
                throw py::value_error("The resolution must be positive.");
            // The result is sized to the input and filled by index, one tuple per item in list
            // order.
            py::list out(envs.size());
            size_t i = 0;
            for (const py::handle obj : envs) {
                const auto env = envelope_of(obj, "an item");
                const AuditReport r = audit_graph(*env, limits);
                // A report whose problem is kNone gives None instead of a fault tuple.
                const py::object fault = r.fault.problem == AuditProblem::kNone
                                             ? py::object(py::none())
                                             : py::object(fault_tuple(r.fault));
                out[i++] = py::make_tuple(fault, r.start, r.end, r.is_complex, r.renders,
                                          py::make_tuple(r.fingerprint[0], r.fingerprint[1]));
            }
            return out;
        },
        py::arg("envs"), py::arg("resolution"), py::arg("resolution_units"),
        py::arg("allow_aliasing"), py::arg("fingerprint"),
        "For each envelope: (fault, start, end, is_complex, renders, fingerprint). fault is None or "
        "(problem, term, type code, complex product, field, sample, value, imag, own df), "
        "problem 1 not finite, 2 not positive, 3 below one quantum, 4 aliased, 5 out of "
        "range, 6 off the grid. The fingerprint (two 64-bit words) is (0, 0) unless asked for.");
    m.def(
        "same_graph",
        [](const py::handle& a, const py::handle& b) {
            // When neither argument is an envelope, C++ leaves the order of argument evaluation
            // open, so either TypeError may be the one raised.
            return same_graph(*envelope_of(a, "a"), *envelope_of(b, "b"));
        },
        py::arg("a"), py::arg("b"),
        "Whether two envelopes have the same structure and values, bit for bit.");
}

}  // namespace wavemint::companion
