#include <memory>

#include "core/node_kind.h"
#include "module/companion/companion.h"
#include "shapes/gaussian.h"

namespace py = pybind11;

namespace {

// This extension reads the module's envelopes in place: the module and this
// extension must come from one build (they are installed together). A
// Gaussian made by the imported module must read back here as one, with its
// values; anything else (another build's module, a module from elsewhere on
// the path) is an ImportError rather than a misread.
void check_same_build() {
    const py::object wm = py::module_::import("wavemint");
    const py::object made = wm.attr("Gaussian")(1.25, 2.5, 0.75);
    std::shared_ptr<wavemint::AbstractEnvelope> env;
    try {
        env = made.cast<std::shared_ptr<wavemint::AbstractEnvelope>>();
    } catch (const py::cast_error&) {
    }
    const auto* g = env && env->type_code == wavemint::kGaussian
                        ? static_cast<const wavemint::Gaussian*>(env.get())
                        : nullptr;
    if (!g || g->t0 != 1.25 || g->w != 2.5 || g->amp != 0.75f || env->start() != 1.25 - 7.5)
        throw py::import_error(
            "_wavemint_companion was not built with the wavemint module imported (" +
            py::str(wm.attr("__file__")).cast<std::string>() +
            "); they are installed together: reinstall wavemint.");
}

}  // namespace

PYBIND11_MODULE(_wavemint_companion, m, py::multiple_interpreters::not_supported()) {
    m.doc() =
        "Native helpers of wavemint's Python companions, built from the module's own core: "
        "instrument export and audits, the kinds of nodes and their layouts, and what a render "
        "of a serialized graph would do. Private: use wavemint_awg, wavemint_inspect and "
        "wavemint_dask.";
    check_same_build();
    wavemint::companion::register_export(m);
    wavemint::companion::register_audit(m);
    wavemint::companion::register_kinds(m);
    wavemint::companion::register_plan(m);
    wavemint::companion::register_placement(m);
}
