#pragma once
#include <cstddef>
#include <cstdint>

#include "core/complex_math.h"
#include "render/plan.h"
#include "render/render_pass.h"

namespace wavemint {

// Adding a plan's terms into an output.
//
// Every term's samples are its source's samples times its scale, then times
// each of its factor tables in turn (the order in which the nodes' time
// functions multiply them), added in term order: out[j] = v + out[j]. The loops
// are built for baseline x86-64 and for AVX2, chosen at load time; both give
// the same bits (no FMA, the same operations in the same order per element).

// Where an output lies in a rendering: element j of the output is sample
// j + offset of a rendering of `size` samples whose sample 0 lies at t0.
// Samples of the rendering outside [0, size) are dropped; elements of the
// output outside the rendering stay zero.
struct OutputWindow {
    double t0;
    size_t size;
    int64_t offset;
    size_t length;
};

// Adds every finished term of `plan` (a sum's rendering) into `out`, which
// holds the window's zeros, or (out_zeroed false) is unwritten memory: then
// each stretch of it is zeroed just before the first term adds into it, and
// what no term reaches is zeroed at the end, so every sample gets the same
// bits as in a zeroed output while memory is written in one pass (not zeroed
// in a pass of its own first). Terms left unfinished reach no sample. With
// threads, ranges of the output are filled on separate threads, each adding,
// in term order, every term that reaches its range: every sample receives the
// same additions in the same order whatever the thread count.
template <class T>
void accumulate_plan(RenderPass& pass, const Plan<T>& plan, const OutputWindow& window, T* out,
                     bool out_zeroed = true);

// Writes the single term of a plan that is not a sum (its samples written,
// not added to zeros, which would turn -0 into +0).
template <class T>
void write_single_term(RenderPass& pass, const Plan<T>& plan, const OutputWindow& window, T* out);

}  // namespace wavemint
