#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "core/envelope.h"
#include "core/math_constants.h"
#include "core/phasor.h"
#include "core/phasor_tables.h"
#include "core/sample_vector.h"

namespace wavemint {

// Local time of sample j of a model: j * dt - offset (float64).
inline double local_time(size_t j, double dt, double offset) {
    return static_cast<double>(j) * dt - offset;
}

// Fills `count` float32 samples with f(j), a float64 value rounded once to
// float32.
template <class F>
void fill_real(float* out, size_t count, F f) {
    for (size_t j = 0; j < count; ++j) out[j] = static_cast<float>(f(j));
}

// Complex samples of a real formula: real part f(j), imaginary part 0.
template <class F>
void fill_real(cfloat* out, size_t count, F f) {
    for (size_t j = 0; j < count; ++j) out[j] = cfloat(static_cast<float>(f(j)), 0.0f);
}

// The DRAG pulses carry a carrier exp(i(phase - 2*pi*df*t)). Their models
// start it at sample 0: sample j is the unmixed value a + ib times the phasor
// of angle (-2*pi*df) * (j*dt), rounded to float32 parts. These are those
// phasors for j in [0, count), into `out`.
inline void carrier_phasors(cfloat* out, size_t count, double df, double dt) {
    compute_phasor_table(out, count, df, dt);
}


}  // namespace wavemint
