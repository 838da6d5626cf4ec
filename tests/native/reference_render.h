#pragma once
#include <memory>

#include "core/envelope.h"
#include "core/wave_cache.h"
#include "lazy_array.h"

namespace wavemint {

// The render as the design states it node by node: every node's time
// function, visiting the graph from the root with the shift accumulated
// above each node. The test-only module renders with it, and the render plan
// (render/render_plan.h) is checked against it bit for bit.
//
// A time function gives a lazy array (the samples, a scale and factor
// tables, multiplied out once) and the time of its first sample:
// - a shape: its samples cached under its class name, grid phase and key
//   (computed on a miss), scaled by its amplitude (complex: and its
//   carrier's phase at the first sample);
// - a MixExp alone: its phasor table from its own start and length, scaled
//   by its phase at the first sample;
// - an EnvMix: its operand's array times the phasor table of the operand's
//   length, and the mix's phase at the operand's first sample;
// - an EnvShift: its operand at the shift plus its dt;
// - an EnvProd: its operand's array with the scale times its amplitude;
// - an EnvSum: every term's array evaluated and added, in term order, into a
//   new buffer spanning them all (scale 1).
template <class T>
struct TimedArray {
    std::shared_ptr<LazyArray<T>> array;  // held by the caller alone
    double start;                         // time of array sample 0
};

template <class T>
TimedArray<T> reference_time_func(const AbstractEnvelope& node, WaveCache& wc, double shift);

}  // namespace wavemint
