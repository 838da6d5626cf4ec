#pragma once
#include "core/decode.h"
#include "core/envelope.h"

namespace wavemint {

// real_time_func or complex_time_func, chosen by the sample type.
template <class T>
TimedArray<T> time_func(AbstractEnvelope& env, WaveCache& wc, double shift);
template <>
inline TimedArray<float> time_func<float>(AbstractEnvelope& env, WaveCache& wc, double shift) {
    return env.real_time_func(wc, shift);
}
template <>
inline TimedArray<cfloat> time_func<cfloat>(AbstractEnvelope& env, WaveCache& wc, double shift) {
    return env.complex_time_func(wc, shift);
}

// Rendering of a sum (`sum` must be an EnvSum): each term is walked once to
// a flat record of where its samples come from, its scale, its factor tables
// and its grid position; then all records are added into one zeroed buffer
// in a single pass. A sum met again within one decode at the same shift is
// rendered once. Results are those of rendering every term through its time
// function and adding the evaluated lazy arrays in term order.
template <class T>
TimedArray<T> render_sum(AbstractEnvelope& sum, WaveCache& wc, double shift);

// Decoding of a sum: the whole rendering, or with window = {start, end} only
// the samples of that window (cut and padded as cut_to_range would), adding
// only the terms that reach it. Large outputs get huge pages.
template <class T>
DecodedWave decode_sum(AbstractEnvelope& sum, WaveCache& wc, const double* window);

}  // namespace wavemint
