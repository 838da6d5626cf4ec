#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/envelope.h"
#include "render/decode.h"

namespace wavemint {

// The one way decoding renders: a plan of plain terms, then accumulation,
// then the cut to a window.
//
// Planning walks the graph from its root: every term of a sum (a node, or a
// run of column-held terms) down its chain of shifts, products and mixes to
// a leaf, whose cached samples it looks up, and back up, giving a placed
// term: where its samples come from, their scale, the factor tables (the
// phasors of its mixes) they are multiplied by, and their first sample's
// time. This is what each node's time function does, without a heap object
// per node and term. A sum under a chain is rendered into a buffer of its
// own first (once per distinct placement: see render/shift_interval.h).
// Cache entries missing on the way are made in term order, as the time
// functions would make them, and computed before anything is accumulated.
//
// Accumulation adds every placed term, in term order, into one zeroed
// buffer (a sum), or writes the single term (any other root). A window
// (decode with start and end) takes only the samples it covers: every term
// is still placed and its cache entry made, exactly as a whole render would
// leave the cache, but only terms reaching the window are accumulated.
DecodedWave render_decode(const AbstractEnvelope& root, WaveCache& wc, const double* window);

// When a render uses threads (see render/render_threads.h): sums of at
// least `parallel_terms` terms, split into pieces of at least `term_grain`
// terms for planning and `sample_grain` output samples for accumulation.
// The results are the same bits whatever these are; the test-only module
// lowers them so that small graphs take the parallel paths too.
struct ParallelLimits {
    size_t parallel_terms = 40000;
    size_t term_grain = 2048;
    size_t sample_grain = size_t(1) << 16;
};
ParallelLimits parallel_limits();
// Not to be called while a render runs.
void set_parallel_limits(const ParallelLimits& limits);

}  // namespace wavemint
