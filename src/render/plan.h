#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "algebra/node_visit.h"
#include "core/complex_math.h"
#include "core/envelope.h"
#include "core/sample_vector.h"
#include "core/placement.h"
#include "core/wave_cache.h"
#include "render/default_init_allocator.h"

namespace wavemint {

class Run;

// The render's plan: every term of a rendering reduced to plain values.
//
// Planning walks the graph from its root: every term of a sum (a node, or a
// run of column-held terms) down its chain of shifts, products and mixes to
// a leaf, whose cached samples it looks up, and back up, giving a placed
// term: where its samples come from, their scale, the factor tables (the
// phasors of its mixes) they are multiplied by, and their first sample's
// time. A sum under a chain is rendered into a rendering of its own first.

template <class T>
constexpr bool kComplex = std::is_same<T, cfloat>::value;

// A real render (of a root that is not complex) that meets a node rendering
// only complex samples: a mix or a complex product, which the operators never
// put under a real root. The error names the node's time function, as a
// node-by-node render raises it.
[[noreturn]] inline void throw_complex_product() {
    throw std::runtime_error("COMPLEX EnvProd should not call real_time_func!");
}
[[noreturn]] inline void throw_complex_only(const AbstractEnvelope& node) {
    const bool product = visit_node(node, Overloaded{
                                              [](const RealEnvProd&) { return true; },
                                              [](const ComplexEnvProd&) { return true; },
                                              [](const auto&) { return false; },
                                          });
    if (product) throw_complex_product();
    throw std::runtime_error("COMPLEX " + node.name() + " should not call real_time_func!");
}

// Where the samples of terms come from: a nested sum's rendering (`data`)
// or a cache entry, of `len` samples, times the factor tables
// Plan::factors[factor_at, factor_at + nf) element by element. The terms of
// a run that fall on the same grid phase share one.
template <class T>
struct Source {
    const T* data = nullptr;
    CacheEntry<T>* entry = nullptr;
    uint32_t len = 0;
    uint32_t nf = 0;
    uint32_t factor_at = 0;
    bool phasor_entry = false;  // `entry` is a phasor table (a MixExp alone)
};

// One term reduced to plain values: element j of its samples is element j
// of its source's samples times `scale`, then times element j of each of
// the source's factor tables in order; its sample 0 lies at `start`.
// (No initialisers: a plan's terms are written in full when planned.)
template <class T>
struct Placed {
    double start;
    T scale;
    uint32_t source;
};

// Terms of a run whose scales are computed only once they are known to be
// needed (a window needs few of them).
struct RunScales {
    const Run* run;
    double shift;
    size_t first;                 // the run's first term in the plan
    std::vector<uint32_t> picks;  // the run's terms planned, or empty for all
};

// Which of a plan's terms a render needs finished (their entries computed,
// their scales known): all, or those marked.
struct TermNeeds {
    const std::vector<uint8_t>* marked = nullptr;  // null: every term

    bool all() const { return marked == nullptr; }
    bool operator()(size_t i) const { return !marked || (*marked)[i]; }
};

// A cache entry a term's samples come from, for a report of what a render
// does (see render/plan_report.h): a shape's samples or a phasor table.
struct EntryUse {
    const void* entry;
    size_t count;
    bool table;
};
using EntryUses = std::vector<EntryUse>;

template <class T>
struct Plan {
    std::vector<Placed<T>, DefaultInitAllocator<Placed<T>>> terms;
    std::vector<Source<T>> sources;
    std::vector<CacheEntry<cfloat>*> factors;
    std::vector<RunScales> runs;
    // Entries the terms use that were not computed when planned (repeats
    // possible): a whole rendering computes exactly these.
    std::vector<CacheEntry<T>*> pending_leaves;
    std::vector<CacheEntry<cfloat>*> pending_tables;
    // Once the plan is finished: the samples of each source and of each
    // factor table, null where they were not needed and are not computed.
    std::vector<const T*> source_data;
    std::vector<const cfloat*> factor_data;
    // Planning for a report only: the entries behind each source that is a
    // nested sum's rendering, by source (null for the others).
    std::vector<std::shared_ptr<const EntryUses>> nested_uses;

    uint32_t len(const Placed<T>& t) const { return sources[t.source].len; }

    void note_leaf(CacheEntry<T>* entry) {
        if (!entry->samples) pending_leaves.push_back(entry);
    }
    void note_table(CacheEntry<cfloat>* entry) {
        if (!entry->samples) pending_tables.push_back(entry);
    }

    // Points every source and factor table at its samples, once computed.
    void resolve() {
        source_data.resize(sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            const Source<T>& s = sources[i];
            source_data[i] =
                s.data ? s.data : (s.entry && s.entry->samples ? s.entry->samples->data() : nullptr);
        }
        factor_data.resize(factors.size());
        for (size_t k = 0; k < factors.size(); ++k)
            factor_data[k] = factors[k]->samples ? factors[k]->samples->data() : nullptr;
    }
};

// Where the rendering of a sum planned as `plan` lies (its terms in order).
template <class T>
SumExtent extent_of(const Plan<T>& plan, double dt) {
    SumExtent e;
    for (const Placed<T>& t : plan.terms) e.add(t.start, plan.len(t), dt);
    return e;
}

// A sum rendered into samples of its own (a nested sum under a term's
// chain): `length` samples from `start`. A plan made only to report what a
// render would do (see render/plan_report.h) gives the place and length and
// no samples.
template <class T>
struct NestedRendering {
    SampleHandle<T> samples;
    double start = 0.0;
    size_t length = 0;
    std::shared_ptr<const EntryUses> uses;  // planning for a report only
};

// The entries that source `s` of a plan takes its samples from: its cache
// entry and factor tables, or a nested sum's (planning for a report).
template <class T>
void add_uses(const Plan<T>& plan, size_t s, EntryUses& out) {
    if (s < plan.nested_uses.size() && plan.nested_uses[s])
        out.insert(out.end(), plan.nested_uses[s]->begin(), plan.nested_uses[s]->end());
    const Source<T>& src = plan.sources[s];
    if (src.entry) out.push_back(EntryUse{src.entry, src.entry->count, src.phasor_entry});
    for (uint32_t k = 0; k < src.nf; ++k) {
        const CacheEntry<cfloat>* f = plan.factors[src.factor_at + k];
        out.push_back(EntryUse{f, f->count, true});
    }
}

}  // namespace wavemint
