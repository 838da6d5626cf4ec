#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/envelope.h"

namespace wavemint {

// What a render of an envelope would do, found by planning it (the render's
// own planner, render/render_plan.h) on a new cache without computing any
// sample: the place and length of the rendering and of each term, and the
// cache entries each term takes its samples from, in the order a render
// makes them. Readers outside the module (wavemint_inspect's summary,
// wavemint_dask's blocks, the fuzzers' cost models) take these figures from
// here instead of re-deriving the render's rules.
//
// The terms are a sum root's terms in term order, or the root alone. An
// entry is a shape's samples at one grid phase or a mix's phasor table;
// entries are numbered in the order a render makes them, which is the order
// of the terms that first use them.
struct PlanReport {
    bool complex = false;
    double start = 0.0, end = 0.0;             // the root's start() and end()
    std::vector<double> term_start, term_end;  // every term's start() and end()

    // With a resolution:
    bool placed = false;
    double first_sample = 0.0;  // the whole rendering
    size_t samples = 0;
    std::vector<double> term_first;      // every term's first sample
    std::vector<uint64_t> term_samples;  // and its length
    std::vector<uint32_t> use_term, use_entry;  // the entries each term uses, in term order
    std::vector<uint32_t> entry_first_term;
    std::vector<uint64_t> entry_samples;
    std::vector<uint8_t> entry_is_table;  // a phasor table, else a shape's samples
};

// The report of root's render at `resolution` (null: the spans only).
// Raises what planning the render raises (a time beyond the grid, a
// duration that gives no samples, a real render of a complex-only node).
PlanReport report_plan(const AbstractEnvelope& root, const double* resolution);

// For each term terms[i] of root (as above): whether rendering it shifted
// by extra[i] more (an EnvShift over the term) takes its samples from the
// very cache entries it takes unshifted, with a cache of `resolution`.
std::vector<uint8_t> same_entries_when_shifted(const AbstractEnvelope& root, double resolution,
                                               const std::vector<uint32_t>& terms,
                                               const std::vector<double>& extra);

}  // namespace wavemint
