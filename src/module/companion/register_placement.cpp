/*
 * Binds mix_phase_bits, which returns the float32 phase factor of a mix as its raw bits, so Python
 * can compare it exactly.
 */
#include "algebra/env_mix.h"
#include "core/hashing.h"
#include "module/companion/companion.h"

namespace wavemint::companion {

void register_placement(py::module_& m) {
    m.def(
        "mix_phase_bits",
        [](double df, double phase, bool dynamical, double shift, double first_sample) {
            // The factor is computed by mix_phase itself, then reinterpreted by bits_of.
            return bits_of(mix_phase(df, phase, dynamical, shift, first_sample));
        },
        py::arg("df"), py::arg("phase"), py::arg("dynamical"), py::arg("shift"),
        py::arg("first_sample"),
        "The bits (as one integer) of the float32 phase factor a mix of frequency df and phase "
        "gives the samples under it, whose first sample lies at `first_sample`, when `shift` "
        "was passed to the mix from above (it counts only when `dynamical` is false).");
}

}  // namespace wavemint::companion
