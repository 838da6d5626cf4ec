#pragma once
#include <cstddef>
#include <memory>

#include "core/envelope.h"

namespace wavemint {

// Local time of sample j of a model: j * dt - offset (float64).
inline double local_time(size_t j, double dt, double offset) {
    return static_cast<double>(j) * dt - offset;
}

// Fills a new vector of `count` float32 samples with f(j), a float64 value
// rounded once to float32.
template <class F>
SampleHandle<float> fill_real(size_t count, F f) {
    auto out = std::make_shared<SampleVector<float>>(count);
    float* p = out->data();
    for (size_t j = 0; j < count; ++j) p[j] = static_cast<float>(f(j));
    return out;
}

// Complex samples of a real formula: real part f(j), imaginary part 0.
template <class F>
SampleHandle<cfloat> fill_real_as_complex(size_t count, F f) {
    auto out = std::make_shared<SampleVector<cfloat>>(count);
    cfloat* p = out->data();
    for (size_t j = 0; j < count; ++j) p[j] = cfloat(static_cast<float>(f(j)), 0.0f);
    return out;
}

// Pulses carrying a carrier exp(i(phase - 2*pi*df*t)) in a cached shape: the
// cached samples start the carrier at sample 0, and the phase at that
// sample's absolute time t_s is folded into the lazy array's scale.
void apply_carrier_phase(TimedArray<cfloat>& r, double df, double phase);
// The scale of such a pulse whose first sample lies at `start`.
cfloat carrier_scale(cfloat scale, double start, double df, double phase);

// Payload shared by the two DRAG pulses: code, t0, w, amp, coef, df, phase.
EnvRecord drag_record(uint8_t code, double t0, double w, float amp, double coef, double df,
                      double phase);

}  // namespace wavemint
