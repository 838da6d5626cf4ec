#include "render/render_plan.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "algebra/node_visit.h"
#include "core/phasor.h"
#include "core/quantum.h"
#include "core/wave_cache.h"
#include "render/accumulate.h"
#include "render/cut.h"
#include "render/default_init_allocator.h"
#include "render/lookup_memo.h"
#include "render/sample_buffer.h"
#include "render/shift_interval.h"
#include "render/render_threads.h"
#include "render/render_work.h"
#include "render/window_index.h"

namespace wavemint {

namespace {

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
    size_t first;                // the run's first term in the plan
    std::vector<uint32_t> picks;  // the run's terms planned, or empty for all
};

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

    uint32_t len(const Placed<T>& t) const { return sources[t.source].len; }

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

template <class E>
void note_pending(std::vector<E*>& pending, E* entry) {
    if (!entry->samples) pending.push_back(entry);
}

// Adds (or, with `store`, writes) samples [skip, skip + count) of term t at
// out; false when the term is not ready.
template <class T>
inline __attribute__((always_inline)) bool add_term(const Plan<T>& plan, const Placed<T>& t,
                                                    size_t skip, size_t count, T* out,
                                                    std::vector<const T*>& more,
                                                    bool store = false) {
    const T* data = plan.source_data[t.source];
    if (!data) return false;
    const Source<T>& src = plan.sources[t.source];
    constexpr uint32_t kInline = 4;
    const T* few[kInline];
    const T** factors = few;
    if (src.nf > kInline) {
        if (more.size() < src.nf) more.resize(src.nf);
        factors = more.data();
    }
    if constexpr (std::is_same<T, cfloat>::value) {
        for (uint32_t i = 0; i < src.nf; ++i) {
            const cfloat* f = plan.factor_data[src.factor_at + i];
            if (!f) return false;
            factors[i] = f + skip;
        }
    }
    if (store) store_scaled(out, data + skip, t.scale, factors, src.nf, count);
    else accumulate_scaled(out, data + skip, t.scale, factors, src.nf, count);
    return true;
}

// A sum rendered into a buffer of its own.
template <class T>
struct Buffer {
    SampleHandle<T> samples;
    double start = 0.0;
};

uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

template <class T>
constexpr bool kComplex = std::is_same<T, cfloat>::value;

// Below these sizes splitting work costs more than it saves: terms per
// piece of parallel planning, output samples per piece of accumulation, and
// the terms of a sum rendered on the calling thread alone (measured:
// bench/bench_threads.py).
ParallelLimits limits;

// Where the terms of a sum's rendering fall: its first sample's time and its
// length, from every term's start and length (in term order, as the sum's
// time function computes them).
template <class T>
void geometry(const Plan<T>& plan, double dt, double& t0, size_t& n) {
    t0 = 0.0;
    double t1 = 0.0;
    for (size_t i = 0; i < plan.terms.size(); ++i) {
        const Placed<T>& t = plan.terms[i];
        const double end = static_cast<double>(plan.len(t)) * dt + t.start;
        if (i == 0 || t.start < t0) t0 = t.start;
        if (i == 0 || t1 < end) t1 = end;
    }
    const long long total = checked_llround((t1 - t0) / dt, "Sum length");
    n = total > 0 ? static_cast<size_t>(total) : 0;
}

int64_t position(double start, double t0, double dt) {
    return checked_llround((start - t0) / dt, "Term position");
}

// Whether a term at `k` with `len` samples reaches samples [lo, hi) of a
// rendering of n samples (samples beyond n are dropped).
bool reaches(int64_t k, uint32_t len, int64_t n, int64_t lo, int64_t hi) {
    if (k < 0 || k >= n || len == 0) return false;
    const int64_t end = std::min<int64_t>(k + static_cast<int64_t>(len), n);
    return std::max(k, lo) < std::min(end, hi);
}

// Adds every finished term into out, whose element j is sample j + offset
// of a sum's whole rendering of n samples from t0; samples outside are
// skipped, and so are terms left unfinished (those reach no such sample).
template <class T>
void accumulate(const Plan<T>& plan, double t0, size_t n_, double dt, T* out, int64_t offset,
                size_t length, RenderWork& work) {
    const int64_t n = static_cast<int64_t>(n_);
    const int64_t window_end = offset + static_cast<int64_t>(length);
    std::vector<const T*> factors;
    uint64_t added = 0;
    for (const Placed<T>& t : plan.terms) {
        const int64_t k = position(t.start, t0, dt);
        const uint32_t len = plan.len(t);
        // Rounding must never place a sample outside the buffer; such samples drop.
        if (k < 0 || k >= n || len == 0) continue;
        const int64_t end = std::min<int64_t>(k + static_cast<int64_t>(len), n);
        const int64_t lo = std::max(k, offset), hi = std::min(end, window_end);
        if (lo >= hi) continue;
        const size_t skip = static_cast<size_t>(lo - k), count = static_cast<size_t>(hi - lo);
        if (add_term(plan, t, skip, count, out + (lo - offset), factors)) added += count;
    }
    work.samples_accumulated += added;
}

// The same, spread over the render's threads by output range: each thread
// adds, in term order, every term that reaches its range, so every sample
// receives the same additions in the same order whatever the thread count,
// and each thread is the first to touch its range of the output (the kernel
// zeroes those pages on that thread). Every range scans all the terms'
// extents (computed in parallel first): a few compares per term and range,
// where sorting the terms into ranges would be a pass on one thread.
template <class T>
void accumulate(RenderThreads& threads, const Plan<T>& plan, double t0, size_t n, double dt,
                T* out, int64_t offset, size_t length, RenderWork& work) {
    const size_t slices = std::min(2 * threads.size(), length / limits.sample_grain);
    if (threads.size() == 1 || slices < 2) return accumulate(plan, t0, n, dt, out, offset, length, work);
    const size_t terms = plan.terms.size();
    // Each term's samples within the window, [lo, hi) in output positions
    // (lo == hi: none, or the term must be skipped).
    struct Extent {
        int64_t k, lo, hi;
    };
    std::vector<Extent> extent(terms);
    const int64_t size = static_cast<int64_t>(n);
    const int64_t window_end = offset + static_cast<int64_t>(length);
    threads.for_ranges(terms, limits.term_grain, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) {
            const int64_t k = position(plan.terms[i].start, t0, dt);
            const uint32_t len = plan.len(plan.terms[i]);
            Extent e{k, 0, 0};
            if (k >= 0 && k < size && len != 0) {
                const int64_t end = std::min<int64_t>(k + static_cast<int64_t>(len), size);
                e.lo = std::max(k, offset);
                e.hi = std::max(e.lo, std::min(end, window_end));
            }
            extent[i] = e;
        }
    });
    auto edge = [&](size_t s) {
        return offset + static_cast<int64_t>(s * length / slices);
    };
    std::vector<uint64_t> added(slices, 0);
    threads.run(slices, [&](size_t s) {
        const int64_t lo_s = edge(s), hi_s = edge(s + 1);
        std::vector<const T*> factors;
        for (size_t i = 0; i < terms; ++i) {
            const Extent& e = extent[i];
            const int64_t lo = std::max(e.lo, lo_s), hi = std::min(e.hi, hi_s);
            if (lo >= hi) continue;
            const size_t skip = static_cast<size_t>(lo - e.k), count = static_cast<size_t>(hi - lo);
            if (add_term(plan, plan.terms[i], skip, count, out + (lo - offset), factors))
                added[s] += count;
        }
    });
    for (uint64_t a : added) work.samples_accumulated += a;
}

template <class T>
class Renderer {
public:
    explicit Renderer(WaveCache& wc) : wc_(wc), dt_(wc.resolution()) {}
    ~Renderer() { add_render_work(work_); }

    DecodedWave decode(const AbstractEnvelope& root, const double* window) {
        // Threads pay only from some size on; below it the render stays on
        // the calling thread (measured: bench/bench_threads.py).
        if (root.type_code == kEnvSum) {
            const size_t terms = static_cast<const EnvSum&>(root).term_count();
            if (terms >= limits.parallel_terms) thread_count_ = render_thread_count();
            leaves_.size_for(terms);
            phasor_memo_.size_for(terms);
            plain_sources_.size_for(terms);
        }
        if (root.type_code == kEnvSum) return decode_sum(static_cast<const EnvSum&>(root), window);
        Plan<T> plan;
        plan_node(root, 0.0, plan);
        finish_all(plan);
        const Placed<T>& t = plan.terms[0];
        const double t0 = t.start;
        const size_t n = plan.len(t);
        CutPlan cut{t0, 0, n};
        if (window) cut = plan_cut(t0, n, window[0], window[1], wc_);
        auto buffer = SampleBuffer<T>::zeroed(cut.length);
        // A single envelope's samples are written, not added to zeros (which
        // would turn -0 into +0).
        const int64_t lo = std::max<int64_t>(0, cut.offset);
        const int64_t hi = std::min<int64_t>(static_cast<int64_t>(n),
                                             cut.offset + static_cast<int64_t>(cut.length));
        std::vector<const T*> factors;
        if (lo < hi && add_term(plan, t, static_cast<size_t>(lo), static_cast<size_t>(hi - lo),
                                buffer.data + (lo - cut.offset), factors, true))
            work_.samples_accumulated += static_cast<uint64_t>(hi - lo);
        return result(std::move(buffer), cut.start);
    }

private:
    DecodedWave result(SampleBuffer<T> buffer, double start) {
        DecodedWave out;
        out.is_complex = kComplex<T>;
        out.data = buffer.data;
        out.size = buffer.size;
        out.owner = std::move(buffer.memory);
        out.start_time = start;
        return out;
    }

    DecodedWave decode_sum(const EnvSum& sum, const double* window) {
        Plan<T> plan;
        double t0;
        size_t n;
        CutPlan cut;
        if (window) {
            if (const WindowIndex* index = find_window_index(wc_, sum, kComplex<T>)) {
                // Only the terms that reach the window, found through the index.
                cut = plan_cut(index->t0, index->n, window[0], window[1], wc_);
                const int64_t lo = cut.offset, hi = lo + static_cast<int64_t>(cut.length);
                plan_terms(sum, index->terms_reaching(lo, hi), plan);
                finish_all(plan);
                auto buffer = SampleBuffer<T>::zeroed(cut.length);
                accumulate_all(plan, index->t0, index->n, dt_, buffer.data, cut.offset, cut.length, work_);
                return result(std::move(buffer), cut.start);
            }
        }
        plan_sum(sum, 0.0, plan);
        geometry(plan, dt_, t0, n);
        cut = CutPlan{t0, 0, n};
        if (!window) {
            finish_all(plan);
        } else {
            std::vector<int64_t> pos(plan.terms.size());
            std::vector<uint32_t> len(plan.terms.size());
            for (size_t i = 0; i < plan.terms.size(); ++i) {
                pos[i] = position(plan.terms[i].start, t0, dt_);
                len[i] = plan.len(plan.terms[i]);
            }
            cut = plan_cut(t0, n, window[0], window[1], wc_);
            const int64_t lo = cut.offset, hi = lo + static_cast<int64_t>(cut.length);
            finish(plan, [&](size_t i) {
                return reaches(pos[i], len[i], static_cast<int64_t>(n), lo, hi);
            });
            keep_window_index(wc_, sum, kComplex<T>, t0, n, std::move(pos), std::move(len));
        }
        auto buffer = SampleBuffer<T>::zeroed(cut.length);
        accumulate_all(plan, t0, n, dt_, buffer.data, cut.offset, cut.length, work_);
        return result(std::move(buffer), cut.start);
    }

    // ------------------------------------------------------------ the cache

    // The entry of `shape` (under its name, given or asked) at a grid phase. A missing entry
    // is made now, in term order as the time functions would make it, with
    // the count and parameters of this first rendering; its samples are
    // computed when a term needs them.
    CacheEntry<T>* leaf_entry(const Shape& shape, int64_t phase, const std::string* name = nullptr) {
        const LeafKey key{shape.param_key.params.get(), phase};
        if (CacheEntry<T>* const* known = leaves_.find(key)) return *known;
        SampleTable<T>* table = wc_.table<T>(name ? *name : shape.name(), phase);
        CacheEntry<T>* entry =
            WaveCache::find_or_reserve(table, shape.param_key, [&](CacheEntry<T>& e) {
                e.count = sample_count(shape.duration(), dt_);
                if constexpr (!kComplex<T>) shape.check_real_model();
                e.shape = std::static_pointer_cast<const Shape>(shape.shared_from_this());
                e.offset = static_cast<double>(phase) * TIME_QUANTUM;
            });
        leaves_.put(key, entry);
        return entry;
    }

    // The phasor table of `count` samples for a MixExp of frequency df and
    // key (df_key, length_key): stored under that key, or, when the stored
    // table has another length, under the key with the count appended.
    CacheEntry<cfloat>* phasors(double df, int64_t df_key, int64_t length_key, size_t count) {
        const PhasorKey key{df_key, length_key, count};
        if (CacheEntry<cfloat>* const* known = phasor_memo_.find(key)) return *known;
        if (!phasor_table_) phasor_table_ = wc_.lookup_complex_at_zero("MixExp");
        auto fill = [&](CacheEntry<cfloat>& e) {
            e.count = count;
            e.df = df;
        };
        // Looked up under a reused key first: a key of its own is made only
        // for an entry that is new.
        if (!probe_values_) probe_values_ = std::make_shared<std::vector<int64_t>>(2);
        (*probe_values_)[0] = df_key;
        (*probe_values_)[1] = length_key;
        CacheEntry<cfloat>* entry = WaveCache::find(phasor_table_, EnvFeature(probe_values_));
        if (!entry) {
            const EnvFeature base({df_key, length_key});
            entry = WaveCache::find_or_reserve(phasor_table_, base, fill);
        }
        if (entry->count != count) {
            const EnvFeature base({df_key, length_key});
            entry = WaveCache::find_or_reserve(phasor_table_, with_count(base, count), fill);
        }
        phasor_memo_.put(key, entry);
        return entry;
    }

    // ------------------------------------------------------------ finishing

    // Makes the terms for which need(i) holds ready to accumulate: computes
    // the entries they use that are not computed yet (each once), points them
    // at their samples and gives run terms their scales.
    template <class Need>
    void finish(Plan<T>& plan, Need need) {
        std::vector<CacheEntry<T>*> leaves;
        std::vector<CacheEntry<cfloat>*> tables;
        for (size_t i = 0; i < plan.terms.size(); ++i) {
            if (!need(i)) continue;
            const Source<T>& src = plan.sources[plan.terms[i].source];
            if (src.entry && !src.entry->samples) leaves.push_back(src.entry);
            for (uint32_t k = 0; k < src.nf; ++k) {
                CacheEntry<cfloat>* f = plan.factors[src.factor_at + k];
                if (!f->samples) tables.push_back(f);
            }
        }
        compute_entries(leaves);
        compute_entries(tables);
        plan.resolve();
        for (const RunScales& r : plan.runs) scale_run(*r.run, r.shift, plan, r, need);
    }

    // Every term is needed: the entries to compute are those noted while planning.
    struct AllTerms {
        bool operator()(size_t) const { return true; }
    };

    void finish_all(Plan<T>& plan) {
        compute_entries(plan.pending_leaves);
        compute_entries(plan.pending_tables);
        plan.resolve();
        for (const RunScales& r : plan.runs) scale_run(*r.run, r.shift, plan, r, AllTerms{});
    }

    // Computes entries (each listed once), in parallel: every entry is its
    // own vector, computed from what its first rendering fixed.
    template <class E>
    void compute_entries(std::vector<E*>& entries) {
        std::vector<E*> todo;
        for (E* e : entries)
            if (!e->samples && (todo.empty() || todo.back() != e)) todo.push_back(e);
        std::sort(todo.begin(), todo.end());
        todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
        size_t samples = 0;
        for (E* e : todo) samples += e->count;
        const size_t grain = std::max<size_t>(1, todo.size() * 4096 / std::max<size_t>(samples, 1));
        for_ranges(todo.size(), grain, [&](size_t lo, size_t hi) {
            for (size_t i = lo; i < hi; ++i) wc_.compute(*todo[i]);
        });
        work_.samples_computed += samples;
    }

    // ------------------------------------------------------------ planning

    void plan_sum(const EnvSum& sum, double shift, Plan<T>& plan) {
        plan.terms.reserve(sum.term_count());
        const size_t count = sum.segment_count();
        for (size_t i = 0; i < count;) {
            const TermSegment& seg = sum.segment(i);
            if (seg.run) {
                plan_run(*seg.run, shift, plan, nullptr);
                ++i;
                continue;
            }
            size_t j = i + 1;
            while (j < count && !sum.segment(j).run) ++j;
            plan_nodes(sum, i, j, shift, plan);
            i = j;
        }
    }

    // A node term of the common forms (a shape, possibly shifted, possibly
    // mixed above that), with what can be computed for it apart from the
    // cache: its shape, mix, first sample, scale and grid phase.
    struct SimpleTerm {
        const Shape* shape;  // null: not of those forms, planned by plan_node
        const EnvMix* mix;
        double start;
        T scale;
        int64_t phase;
        bool shifted;  // a shift between the mix (or the top) and the shape
        bool failed;   // its placement threw (the error is kept aside)
    };

    // Node terms [i, j) of a sum. On one thread, one by one. With threads,
    // in chunks: what each term computes on its own (grid point, carrier
    // and mix phases) in parallel, then the cache lookups and the terms in
    // term order on this thread, as plan_node would make them.
    void plan_nodes(const EnvSum& sum, size_t i, size_t j, double shift, Plan<T>& plan) {
        if (thread_count_ == 1 || j - i < limits.term_grain) {
            for (size_t k = i; k < j; ++k) plan_node(*sum.segment(k).node, shift, plan);
            return;
        }
        constexpr size_t kChunk = size_t(1) << 14;
        std::vector<SimpleTerm> batch(std::min(j - i, kChunk));
        std::vector<std::exception_ptr> errors(batch.size());
        for (size_t c0 = i; c0 < j; c0 += kChunk) {
            const size_t c1 = std::min(j, c0 + kChunk);
            for_ranges(c1 - c0, limits.term_grain, [&](size_t lo, size_t hi) {
                for (size_t k = lo; k < hi; ++k) {
                    SimpleTerm& b = batch[k];
                    b.failed = false;
                    try {
                        simple_term(*sum.segment(c0 + k).node, shift, b);
                    } catch (...) {
                        b.failed = true;
                        errors[k] = std::current_exception();
                    }
                }
            });
            for (size_t k = 0; k < c1 - c0; ++k) {
                const SimpleTerm& b = batch[k];
                if (b.failed) std::rethrow_exception(errors[k]);
                if (!b.shape) {
                    plan_node(*sum.segment(c0 + k).node, shift, plan);
                    continue;
                }
                work_.nodes_visited += 1 + (b.mix != nullptr) + b.shifted;
                Placed<T> t;
                t.start = b.start;
                t.scale = b.scale;
                Source<T> src;
                src.entry = leaf_entry(*b.shape, b.phase);
                note_pending(plan.pending_leaves, src.entry);
                src.len = static_cast<uint32_t>(src.entry->count);
                if constexpr (kComplex<T>) {
                    if (b.mix) {
                        const MixExp& f = b.mix->factor();
                        const auto& key = f.param_key.values();
                        src.factor_at = static_cast<uint32_t>(plan.factors.size());
                        plan.factors.push_back(phasors(f.df, key[0], key[1], src.len));
                        note_pending(plan.pending_tables, plan.factors.back());
                        src.nf = 1;
                    }
                }
                add_placed(t, src, plan);
            }
        }
    }

    // A term of the common form: a shape, possibly shifted, possibly mixed
    // above that (mixes in complex renders only).
    struct ShapeForm {
        const Shape* shape;  // null when the term has another form
        const EnvMix* mix;   // null when not mixed, or not of this form
        double at;           // the shape's shift: the term's plus the EnvShift's
        bool shifted;
    };
    static ShapeForm shape_form(const AbstractEnvelope& top, double shift) {
        ShapeForm f{nullptr, nullptr, shift, false};
        const AbstractEnvelope* leaf = &top;
        if (kComplex<T> && leaf->type_code == kEnvMix) {
            f.mix = static_cast<const EnvMix*>(leaf);
            leaf = f.mix->env.get();
        }
        if (leaf->type_code == kEnvShift) {
            const auto& sh = static_cast<const EnvShift&>(*leaf);
            f.at = shift + sh.dt;
            leaf = sh.env.get();
            f.shifted = true;
        }
        if (family_of(leaf->type_code) == NodeFamily::Shape) f.shape = static_cast<const Shape*>(leaf);
        else f.mix = nullptr;
        return f;
    }

    // Fills b for a node of the common forms (b.shape null otherwise),
    // computing what plan_node would apart from the cache.
    void simple_term(const AbstractEnvelope& top, double shift, SimpleTerm& b) const {
        const ShapeForm form = shape_form(top, shift);
        b.shape = nullptr;
        b.mix = form.mix;
        if (!form.shape) return;
        const Shape& shape = *form.shape;
        const WaveCache::GridPoint g = wc_.grid_point(shape.start() + form.at);
        b.start = static_cast<double>(g.index) * dt_;
        b.phase = g.phase;
        b.scale = unit_scale(shape, b.start);
        if constexpr (kComplex<T>) {
            if (b.mix) b.scale = cmul(b.scale, b.mix->factor().first_phase(shift, b.start));
        }
        b.shape = &shape;
        b.shifted = form.shifted;
    }

    // The terms `picks` (indices into the sum's terms, increasing) at shift 0.
    void plan_terms(const EnvSum& sum, const std::vector<uint32_t>& picks, Plan<T>& plan) {
        plan.terms.reserve(picks.size());
        size_t p = 0, first = 0;
        std::vector<uint32_t> js;
        for (size_t i = 0; i < sum.segment_count() && p < picks.size(); ++i) {
            const TermSegment& seg = sum.segment(i);
            const size_t end = first + seg.size();
            js.clear();
            for (; p < picks.size() && picks[p] < end; ++p)
                js.push_back(static_cast<uint32_t>(picks[p] - first));
            if (!js.empty()) {
                if (seg.run) plan_run(*seg.run, 0.0, plan, &js);
                else plan_node(*seg.node, 0.0, plan);
            }
            first = end;
        }
    }

    // A node of a term's chain, and the shift accumulated above it.
    struct Step {
        const AbstractEnvelope* node;
        double shift;
    };

    [[noreturn]] static void complex_only(const AbstractEnvelope& n) {
        if (n.type_code == kEnvProd)
            throw std::runtime_error("COMPLEX EnvProd should not call real_time_func!");
        throw std::runtime_error("COMPLEX " + n.name() + " should not call real_time_func!");
    }

    static T unit_scale(const Shape& shape, double first_sample) {
        if constexpr (kComplex<T>) return shape.complex_scale(first_sample);
        else return shape.amp;
    }

    // One term: down its chain of shifts, products and mixes to a leaf or a
    // sum, then back up, as the nodes' time functions would go.
    // A shape reached at shift s: its first sample's grid point, its entry,
    // its scale.
    void place_shape(const Shape& shape, double s, Placed<T>& t, Source<T>& src, Plan<T>& plan) {
        const WaveCache::GridPoint g = wc_.grid_point(shape.start() + s);
        t.start = static_cast<double>(g.index) * dt_;
        src.entry = leaf_entry(shape, g.phase);
        note_pending(plan.pending_leaves, src.entry);
        src.len = static_cast<uint32_t>(src.entry->count);
        t.scale = unit_scale(shape, t.start);
    }

    // Adds term t with its source; a plain entry's source (no factors) is
    // shared with the last term that used the same entry.
    void add_placed(Placed<T>& t, const Source<T>& src, Plan<T>& plan) {
        if (src.entry && src.nf == 0 && !src.data) {
            const uint32_t* known = plain_sources_.find(src.entry);
            if (known && *known < plan.sources.size() && plan.sources[*known].entry == src.entry &&
                plan.sources[*known].nf == 0 && !plan.sources[*known].data) {
                t.source = *known;
                plan.terms.push_back(t);
                return;
            }
            plain_sources_.put(src.entry, static_cast<uint32_t>(plan.sources.size()));
        }
        t.source = static_cast<uint32_t>(plan.sources.size());
        plan.sources.push_back(src);
        plan.terms.push_back(t);
    }

    void plan_node(const AbstractEnvelope& top, double shift, Plan<T>& plan) {
        // The common terms first, as the walk below would place them.
        const ShapeForm form = shape_form(top, shift);
        if (form.shape) {
            work_.nodes_visited += 1 + (form.mix != nullptr) + form.shifted;
            Placed<T> t;
            t.scale = T(1);
            Source<T> src;
            place_shape(*form.shape, form.at, t, src, plan);
            if constexpr (kComplex<T>) {
                if (form.mix) {
                    const MixExp& f = form.mix->factor();
                    const auto& key = f.param_key.values();
                    src.factor_at = static_cast<uint32_t>(plan.factors.size());
                    plan.factors.push_back(phasors(f.df, key[0], key[1], src.len));
                    note_pending(plan.pending_tables, plan.factors.back());
                    src.nf = 1;
                    t.scale = cmul(t.scale, f.first_phase(shift, t.start));
                }
            }
            add_placed(t, src, plan);
            return;
        }
        if (depth_ == scratch_.size()) scratch_.push_back(std::make_unique<std::vector<Step>>());
        std::vector<Step>& steps = *scratch_[depth_];
        steps.clear();
        const AbstractEnvelope* n = &top;
        double s = shift;
        Placed<T> t;
        t.start = 0.0;
        t.scale = T(1);
        t.source = 0;
        Source<T> src;
        bool at_bottom = false;
        while (!at_bottom) {
            ++work_.nodes_visited;
            visit_node(*n, Overloaded{
                               [&](const Shape& shape) {
                                   place_shape(shape, s, t, src, plan);
                                   at_bottom = true;
                               },
                               [&](const MixExp& m) {
                                   if constexpr (!kComplex<T>) complex_only(m);
                                   else {
                                       phasor_leaf(m, s, t, src);
                                       note_pending(plan.pending_leaves, src.entry);
                                   }
                                   at_bottom = true;
                               },
                               [&](const EnvMix& m) {
                                   if constexpr (!kComplex<T>) complex_only(m);
                                   steps.push_back(Step{n, s});
                                   n = m.env.get();
                               },
                               [&](const EnvShift& sh) {
                                   steps.push_back(Step{n, s});
                                   s = s + sh.dt;
                                   n = sh.env.get();
                               },
                               [&](const RealEnvProd& p) {
                                   steps.push_back(Step{n, s});
                                   n = p.env.get();
                               },
                               [&](const ComplexEnvProd& p) {
                                   if constexpr (!kComplex<T>) complex_only(p);
                                   steps.push_back(Step{n, s});
                                   n = p.env.get();
                               },
                               [&](const EnvSum& sum) {
                                   ++depth_;
                                   Buffer<T> b = nested(sum, s);
                                   --depth_;
                                   src.data = b.samples->data();
                                   src.len = static_cast<uint32_t>(b.samples->size());
                                   t.start = b.start;
                                   keep_.push_back(std::move(b.samples));
                                   at_bottom = true;
                               },
                           });
        }
        src.factor_at = static_cast<uint32_t>(plan.factors.size());
        const std::vector<Step>& up = *scratch_[depth_];
        for (size_t k = up.size(); k-- > 0;) {
            visit_node(*up[k].node,
                       Overloaded{
                           [](const Shape&) {},
                           [](const MixExp&) {},
                           [&](const EnvMix& m) {
                               if constexpr (kComplex<T>) {
                                   const MixExp& f = m.factor();
                                   const auto& key = f.param_key.values();
                                   plan.factors.push_back(phasors(f.df, key[0], key[1], src.len));
                                   note_pending(plan.pending_tables, plan.factors.back());
                                   ++src.nf;
                                   t.scale = cmul(t.scale, f.first_phase(up[k].shift, t.start));
                               }
                           },
                           [](const EnvShift&) {},
                           [&](const RealEnvProd& p) { t.scale = mul_value(t.scale, p.amp); },
                           [&](const ComplexEnvProd& p) {
                               if constexpr (kComplex<T>) t.scale = mul_value(t.scale, p.amp);
                           },
                           [](const EnvSum&) {},
                       });
        }
        add_placed(t, src, plan);
    }

    // A MixExp rendered on its own: its phasors from its own start and length.
    void phasor_leaf(const MixExp& m, double s, Placed<cfloat>& t, Source<cfloat>& src) {
        const double t0 = static_cast<double>(wc_.grid_index(m.start() + s)) * dt_;
        const size_t count = sample_count(m.duration(), dt_);
        const auto& key = m.param_key.values();
        src.entry = phasors(m.df, key[0], key[1], count);
        src.len = static_cast<uint32_t>(count);
        t.scale = m.first_phase(s, t0);
        t.start = t0;
    }

    // A run's level, read through plain pointers.
    struct LevelView {
        LevelKind kind;
        const uint32_t* index;
        uint32_t offset;
        const double* shift;
        double shift_one;
        const float* real;
        float real_one;
        const cfloat* cplx;
        cfloat cplx_one;
        double df, phase;
        bool dynamical;
        int64_t df_key;

        uint32_t id(size_t j) const { return index ? index[j] : offset + static_cast<uint32_t>(j); }
        double shift_at(size_t j) const { return shift ? shift[id(j)] : shift_one; }
        float real_at(size_t j) const { return real ? real[id(j)] : real_one; }
        cfloat cplx_at(size_t j) const { return cplx ? cplx[id(j)] : cplx_one; }

        // out[i] = the value of run term terms[i] (terms null: term first + i),
        // for i in [0, m), from the column `col` (null: every term has `one`).
        template <class V>
        void gather(const V* col, V one, const uint32_t* terms, size_t first, size_t m,
                    V* out) const {
            if (!col) {
                for (size_t i = 0; i < m; ++i) out[i] = one;
            } else if (!index && !terms) {
                const V* from = col + offset + first;
                for (size_t i = 0; i < m; ++i) out[i] = from[i];
            } else {
                for (size_t i = 0; i < m; ++i) out[i] = col[id(terms ? terms[i] : first + i)];
            }
        }
    };

    template <class V>
    static const V* column_data(const Column<V>& c) {
        return c.values ? c.values->data() + c.offset : nullptr;
    }

    static std::vector<LevelView> views_of(const Run& run) {
        std::vector<LevelView> out;
        for (const LevelRef& ref : run.levels()) {
            const RunLevel& l = *ref.level;
            LevelView v{};
            v.kind = l.kind;
            v.index = ref.index ? ref.index->data() : nullptr;
            v.offset = ref.offset;
            v.shift = column_data(l.shift);
            v.shift_one = l.shift.uniform;
            v.real = column_data(l.real_amp);
            v.real_one = l.real_amp.uniform;
            v.cplx = column_data(l.complex_amp);
            v.cplx_one = l.complex_amp.uniform;
            v.df = l.df;
            v.phase = l.phase;
            v.dynamical = l.dynamical;
            v.df_key = quantize_key(l.df);
            out.push_back(v);
        }
        return out;
    }

    // The shift at the base of run term j, from the shift above the run.
    static double base_shift(const std::vector<LevelView>& levels, size_t j, double shift) {
        double s = shift;
        for (size_t k = levels.size(); k-- > 0;)
            if (levels[k].kind == LevelKind::Shift) s = s + levels[k].shift_at(j);
        return s;
    }

    // The terms of a run (all, or the terms `picks`): their grid positions
    // and the cache entries they use, in term order. Their scales (carrier
    // and mix phases, amplitudes) follow in scale_run, for the terms needed.
    void plan_run(const Run& run, double shift, Plan<T>& plan, const std::vector<uint32_t>* picks) {
        const AbstractEnvelope& base = *run.base();
        const size_t n = picks ? picks->size() : run.size();
        auto term = [&](size_t i) -> size_t { return picks ? (*picks)[i] : i; };
        if (family_of(base.type_code) != NodeFamily::Shape) {
            // A composite or MixExp base: its nodes are walked per term.
            for (size_t i = 0; i < n; ++i) plan_node(*run.term_node(term(i)), shift, plan);
            return;
        }
        const auto& shape = static_cast<const Shape&>(base);
        const std::vector<LevelView> levels = views_of(run);
        const size_t depth = levels.size();
        size_t mixes = 0;
        for (const LevelView& l : levels) {
            if constexpr (!kComplex<T>) {
                if (l.kind == LevelKind::ComplexProduct)
                    throw std::runtime_error("COMPLEX EnvProd should not call real_time_func!");
                if (l.kind == LevelKind::Mix) complex_only(*run.term_node(0));
            }
            mixes += l.kind == LevelKind::Mix;
        }
        const size_t first = plan.terms.size();
        plan.terms.resize(first + n);
        Placed<T>* terms = plan.terms.data() + first;
        const double base_start = shape.start(), base_end = shape.end();
        const std::string name = shape.name();
        const uint32_t* pick_data = picks ? picks->data() : nullptr;
        RecentSources recent;
        // Chunk by chunk, so that the per-term scratch stays small: first
        // what each term computes on its own, in parallel (its grid position
        // and phase, and the lengths that key its mixes' tables), then its
        // source in term order. A term whose time is out of range stops the
        // run there; the terms before it still take their cache entries, as
        // they would one by one.
        constexpr size_t kChunk = size_t(1) << 16;
        std::vector<int64_t> phases(std::min(n, kChunk));
        std::vector<int64_t> lengths(kComplex<T> ? std::min(n, kChunk) * mixes : 0);
        size_t done = n;
        std::exception_ptr error;
        for (size_t c0 = 0; c0 < n && !error; c0 += kChunk) {
            const size_t c1 = std::min(n, c0 + kChunk);
            std::vector<size_t> failed;
            std::vector<std::exception_ptr> errors;
            std::mutex failure;
            for_ranges(c1 - c0, limits.term_grain, [&](size_t lo, size_t hi) {
                // Column by column: the shift at the base (each shift level
                // added from the top down, as the nodes pass it on), then the
                // grid position, then each mix's operand span (shifts added
                // bottom up). lo and hi count from the chunk's first term.
                const size_t m = hi - lo;
                const size_t at = c0 + lo;
                const uint32_t* js = pick_data ? pick_data + at : nullptr;
                std::vector<double> s(m, shift), d(m * depth);
                for (size_t k = depth; k-- > 0;) {
                    if (levels[k].kind != LevelKind::Shift) continue;
                    double* dk = d.data() + k * m;
                    levels[k].gather(levels[k].shift, levels[k].shift_one, js, at, m, dk);
                    for (size_t i = 0; i < m; ++i) s[i] = s[i] + dk[i];
                }
                for (size_t i = 0; i < m; ++i) {
                    int64_t q;
                    try {
                        q = checked_llround((base_start + s[i]) / TIME_QUANTUM, "Envelope time");
                    } catch (...) {
                        std::lock_guard<std::mutex> lock(failure);
                        failed.push_back(at + i);
                        errors.push_back(std::current_exception());
                        return;
                    }
                    const WaveCache::GridPoint g = wc_.grid_point_of_quanta(q);
                    Placed<T>& t = terms[at + i];
                    t.start = static_cast<double>(g.index) * dt_;
                    t.scale = T(1);
                    phases[lo + i] = g.phase;
                }
                if constexpr (kComplex<T>) {
                    if (!mixes) return;
                    std::vector<double> from(m, base_start), to(m, base_end);
                    size_t mix = 0;
                    for (size_t k = 0; k < depth; ++k) {
                        if (levels[k].kind == LevelKind::Shift) {
                            const double* dk = d.data() + k * m;
                            for (size_t i = 0; i < m; ++i) {
                                from[i] = from[i] + dk[i];
                                to[i] = to[i] + dk[i];
                            }
                        } else if (levels[k].kind == LevelKind::Mix) {
                            // The level's MixExp spans its operand: [from, to].
                            for (size_t i = 0; i < m; ++i)
                                lengths[(lo + i) * mixes + mix] =
                                    quantize_key(to[i] - from[i], COEF_QUANTUM);
                            ++mix;
                        }
                    }
                }
            });
            size_t stop = c1;
            for (size_t k = 0; k < failed.size(); ++k)
                if (failed[k] < stop) {
                    stop = failed[k];
                    error = errors[k];
                }
            if (error) done = stop;
            // The sources, in term order: a term takes the cache entries of
            // the last terms before it on the same grid phase with the same
            // mix lengths, or looks them up (reserving them) in the order the
            // nodes' time functions would.
            for (size_t i = c0; i < stop; ++i) {
                const int64_t* keys =
                    kComplex<T> && mixes ? lengths.data() + (i - c0) * mixes : nullptr;
                const int64_t phase = phases[i - c0];
                uint32_t index;
                if (!recent.find(phase, keys, mixes, index)) {
                    Source<T> src;
                    src.entry = leaf_entry(shape, phase, &name);
                    note_pending(plan.pending_leaves, src.entry);
                    src.len = static_cast<uint32_t>(src.entry->count);
                    if constexpr (kComplex<T>) {
                        src.factor_at = static_cast<uint32_t>(plan.factors.size());
                        src.nf = static_cast<uint32_t>(mixes);
                        size_t m = 0;
                        for (const LevelView& l : levels) {
                            if (l.kind != LevelKind::Mix) continue;
                            plan.factors.push_back(phasors(l.df, l.df_key, keys[m], src.len));
                            note_pending(plan.pending_tables, plan.factors.back());
                            ++m;
                        }
                    }
                    index = static_cast<uint32_t>(plan.sources.size());
                    plan.sources.push_back(src);
                    recent.add(phase, keys, mixes, index);
                }
                terms[i].source = index;
            }
        }
        if (error) {
            plan.terms.resize(first + done);
            std::rethrow_exception(error);
        }
        work_.nodes_visited += n * (levels.size() + 1);
        RunScales r{&run, shift, first, {}};
        if (picks) r.picks = *picks;
        plan.runs.push_back(std::move(r));
    }

    // The scales of a run's planned terms that are needed: the carrier phase
    // of the pulse at its first sample, then level by level upward the
    // amplitudes and the phases of the mixes, as the nodes multiply them.
    template <class Need>
    void scale_run(const Run& run, double shift, Plan<T>& plan, const RunScales& r, Need need) {
        const auto& shape = static_cast<const Shape&>(*run.base());
        const std::vector<LevelView> levels = views_of(run);
        const size_t depth = levels.size();
        const size_t n = r.picks.empty() ? run.size() : r.picks.size();
        const Shape::Carrier* carrier = shape.carrier();
        const uint32_t* picks = r.picks.empty() ? nullptr : r.picks.data();
        for_ranges(n, limits.term_grain, [&](size_t lo, size_t hi) {
            // The terms needed, then column by column: the shift above each
            // mix (shift levels added from the top down), the phase angles
            // (carrier, then each mix bottom up), their phasors in batches,
            // and the scales multiplied level by level in node order.
            // Row i of the block is planned term row(i) of the run, and run
            // term js[i] (or, with js null, jfirst + i).
            std::vector<uint32_t> rows, picked;
            const uint32_t* js;
            size_t jfirst = 0, m;
            if constexpr (std::is_same<Need, AllTerms>::value) {
                m = hi - lo;
                js = picks ? picks + lo : nullptr;
                jfirst = lo;
            } else {
                for (size_t i = lo; i < hi; ++i)
                    if (need(r.first + i)) {
                        rows.push_back(static_cast<uint32_t>(i));
                        picked.push_back(static_cast<uint32_t>(picks ? picks[i] : i));
                    }
                m = rows.size();
                js = picked.data();
            }
            if (m == 0) return;
            Placed<T>* block = plan.terms.data() + r.first;
            auto row = [&](size_t i) -> Placed<T>& {
                return rows.empty() ? block[lo + i] : block[rows[i]];
            };
            std::vector<T> scale(m);
            std::vector<double> column(m), start(m);
            for (size_t i = 0; i < m; ++i) start[i] = row(i).start;
            if constexpr (kComplex<T>) {
                for (size_t i = 0; i < m; ++i) scale[i] = cfloat(shape.amp, 0.0f);
                std::vector<cfloat> phasor(m);
                if (carrier) {
                    for (size_t i = 0; i < m; ++i) column[i] = Shape::carrier_angle(*carrier, start[i]);
                    unit_phasors(column.data(), phasor.data(), m);
                    for (size_t i = 0; i < m; ++i) scale[i] = cmul(phasor[i], scale[i]);
                }
                // The shift above every mix level, from the top down.
                std::vector<double> s(m, shift);
                std::vector<std::vector<double>> above(depth);
                for (size_t k = depth; k-- > 0;) {
                    if (levels[k].kind == LevelKind::Mix) above[k] = s;
                    if (levels[k].kind != LevelKind::Shift) continue;
                    levels[k].gather(levels[k].shift, levels[k].shift_one, js, jfirst, m,
                                     column.data());
                    for (size_t i = 0; i < m; ++i) s[i] = s[i] + column[i];
                }
                std::vector<cfloat> values(m);
                for (size_t k = 0; k < depth; ++k) {
                    const LevelView& l = levels[k];
                    switch (l.kind) {
                        case LevelKind::Shift: break;
                        case LevelKind::RealProduct: {
                            std::vector<float> a(m);
                            l.gather(l.real, l.real_one, js, jfirst, m, a.data());
                            for (size_t i = 0; i < m; ++i) scale[i] = mul_value(scale[i], a[i]);
                            break;
                        }
                        case LevelKind::ComplexProduct:
                            l.gather(l.cplx, l.cplx_one, js, jfirst, m, values.data());
                            for (size_t i = 0; i < m; ++i) scale[i] = mul_value(scale[i], values[i]);
                            break;
                        case LevelKind::Mix:
                            for (size_t i = 0; i < m; ++i)
                                column[i] = mix_angle(l.df, l.phase, l.dynamical, above[k][i], start[i]);
                            unit_phasors(column.data(), phasor.data(), m);
                            for (size_t i = 0; i < m; ++i) scale[i] = cmul(scale[i], phasor[i]);
                            break;
                    }
                }
            } else {
                for (size_t i = 0; i < m; ++i) scale[i] = shape.amp;
                for (size_t k = 0; k < depth; ++k) {
                    const LevelView& l = levels[k];
                    if (l.kind != LevelKind::RealProduct) continue;
                    std::vector<float> a(m);
                    l.gather(l.real, l.real_one, js, jfirst, m, a.data());
                    for (size_t i = 0; i < m; ++i) scale[i] = mul_value(scale[i], a[i]);
                }
            }
            for (size_t i = 0; i < m; ++i) row(i).scale = scale[i];
        });
    }

    // The last few sources a run's terms took, by grid phase and mix
    // lengths: a train's starts fall on a handful of phases.
    struct RecentSources {
        static constexpr size_t kSlots = 8, kMixes = 4;
        struct Slot {
            int64_t phase;
            int64_t keys[kMixes];
            uint32_t index;
        };
        Slot slot[kSlots];
        size_t used = 0, next = 0;

        bool find(int64_t phase, const int64_t* keys, size_t mixes, uint32_t& index) const {
            if (mixes > kMixes) return false;
            for (size_t i = 0; i < used; ++i) {
                const Slot& s = slot[i];
                if (s.phase != phase) continue;
                size_t m = 0;
                while (m < mixes && s.keys[m] == keys[m]) ++m;
                if (m == mixes) {
                    index = s.index;
                    return true;
                }
            }
            return false;
        }
        void add(int64_t phase, const int64_t* keys, size_t mixes, uint32_t index) {
            if (mixes > kMixes) return;
            Slot& s = slot[next];
            s.phase = phase;
            for (size_t m = 0; m < mixes; ++m) s.keys[m] = keys[m];
            s.index = index;
            next = (next + 1) % kSlots;
            if (used < kSlots) ++used;
        }
    };

    // ------------------------------------------------------------ nested sums

    // A sum under a term's chain, rendered into a buffer of its own at the
    // shift accumulated above it. A sum reached again at a shift that places
    // all its leaves alike is not rendered again.
    Buffer<T> nested(const EnvSum& sum, double s) {
        std::vector<Memo>& entries = memo_[&sum];
        for (const Memo& e : entries)
            if (bits_of(e.shift) == bits_of(s)) return e.buffer;
        if (!entries.empty()) {
            for (size_t i = 0; i < entries.size(); ++i) {
                ensure_interval(sum, i);
                const Memo& e = memo_[&sum][i];
                if (e.interval.contains(s)) return e.buffer;
            }
        }
        Buffer<T> b = render_buffer(sum, s);
        std::vector<Memo>& now = memo_[&sum];
        now.push_back(Memo{s, b, false, ShiftInterval()});
        if (now.size() > 1) ensure_interval(sum, now.size() - 1);
        return b;
    }

    Buffer<T> render_buffer(const EnvSum& sum, double s) {
        Plan<T> plan;
        plan_sum(sum, s, plan);
        finish_all(plan);
        double t0;
        size_t n;
        geometry(plan, dt_, t0, n);
        auto samples = std::make_shared<SampleVector<T>>(n);
        accumulate_all(plan, t0, n, dt_, samples->data(), 0, n, work_);
        return Buffer<T>{std::move(samples), t0};
    }

    struct Memo {
        double shift;
        Buffer<T> buffer;
        bool has_interval;
        ShiftInterval interval;
    };

    void ensure_interval(const EnvSum& sum, size_t i) {
        if (memo_[&sum][i].has_interval) return;
        const double s = memo_[&sum][i].shift;
        const ShiftInterval iv = sum_interval(sum, s);
        Memo& e = memo_[&sum][i];
        e.interval = iv;
        e.has_interval = true;
    }

    // The shifts around s at which `sum` renders as at s (see
    // render/shift_interval.h): every leaf on the same quantum, every mix
    // that follows its pulse with the same phase, every nested sum inside
    // its own such interval.
    ShiftInterval sum_interval(const EnvSum& sum, double s) {
        ShiftInterval iv;
        for (size_t i = 0; i < sum.segment_count(); ++i) {
            const TermSegment& seg = sum.segment(i);
            if (!seg.run) {
                iv.intersect(term_interval(*seg.node, s));
                continue;
            }
            for (size_t j = 0; j < seg.run->size(); ++j)
                iv.intersect(term_interval(*seg.run->term_node(j), s));
        }
        return iv;
    }

    ShiftInterval term_interval(const AbstractEnvelope& top, double s0) {
        work_.nodes_visited += 64;  // a bisection over the doubles
        // The chain's shifts, top first, and for every mix whose phase follows
        // its pulse how many of them lie above it.
        std::vector<double> deltas;
        std::vector<std::pair<const MixExp*, size_t>> following;
        const AbstractEnvelope* n = &top;
        for (;;) {
            const AbstractEnvelope* next = nullptr;
            visit_node(*n, Overloaded{
                               [](const Shape&) {},
                               [](const MixExp&) {},
                               [&](const EnvMix& m) {
                                   if (!m.factor().dynamical)
                                       following.emplace_back(&m.factor(), deltas.size());
                                   next = m.env.get();
                               },
                               [&](const EnvShift& sh) {
                                   deltas.push_back(sh.dt);
                                   next = sh.env.get();
                               },
                               [&](const RealEnvProd& p) { next = p.env.get(); },
                               [&](const ComplexEnvProd& p) { next = p.env.get(); },
                               [](const EnvSum&) {},
                           });
            if (!next) break;
            n = next;
        }
        auto shifted = [&](double x, size_t count) {
            for (size_t k = 0; k < count; ++k) x = x + deltas[k];
            return x;
        };
        const size_t all = deltas.size();
        ShiftInterval iv;
        double first_sample = 0.0;  // the bottom's first sample time at s0
        if (n->type_code == kEnvSum) {
            const auto& inner = static_cast<const EnvSum&>(*n);
            const double at = shifted(s0, all);
            const size_t k = memo_index(inner, at);
            ensure_interval(inner, k);
            const Memo& e = memo_[&inner][k];
            const ShiftInterval within = e.interval;
            first_sample = e.buffer.start;
            iv = equal_key_interval(s0, iv, [&](double x) {
                const double y = shifted(x, all);
                return y < within.lo ? -1 : (y > within.hi ? 1 : 0);
            });
        } else {
            const double start = n->start();
            iv = equal_key_interval(s0, iv, [&](double x) {
                const WaveCache::GridPoint g = wc_.grid_point(start + shifted(x, all));
                return std::make_pair(g.index, g.phase);
            });
            first_sample = static_cast<double>(wc_.grid_point(start + shifted(s0, all)).index) * dt_;
            if (n->type_code == kMixExp && !static_cast<const MixExp&>(*n).dynamical)
                following.emplace_back(static_cast<const MixExp*>(n), all);
        }
        for (const auto& f : following) {
            const size_t count = f.second;
            iv.intersect(equal_key_interval(s0, iv, [&](double x) {
                return bits_of(first_sample - shifted(x, count));
            }));
        }
        return iv;
    }

    // The memo entry in use for `sum` at shift s (one exists: the sum was
    // rendered there).
    size_t memo_index(const EnvSum& sum, double s) {
        std::vector<Memo>& entries = memo_[&sum];
        for (size_t i = 0; i < entries.size(); ++i)
            if (bits_of(entries[i].shift) == bits_of(s)) return i;
        for (size_t i = 0; i < memo_[&sum].size(); ++i) {
            ensure_interval(sum, i);
            if (memo_[&sum][i].interval.contains(s)) return i;
        }
        throw std::logic_error("render: a nested sum was not rendered at a shift it is used at");
    }

    struct LeafKey {
        const void* key;
        int64_t phase;
        bool operator==(const LeafKey& o) const { return key == o.key && phase == o.phase; }
    };
    struct LeafKeyHash {
        size_t operator()(const LeafKey& k) const noexcept {
            const uint64_t a = reinterpret_cast<uintptr_t>(k.key);
            return static_cast<size_t>((a * 0x9e3779b97f4a7c15ull) ^
                                       (static_cast<uint64_t>(k.phase) + (a >> 4)));
        }
    };
    struct PhasorKey {
        int64_t df_key, length_key;
        size_t count;
        bool operator==(const PhasorKey& o) const {
            return df_key == o.df_key && length_key == o.length_key && count == o.count;
        }
    };
    struct PhasorKeyHash {
        size_t operator()(const PhasorKey& k) const noexcept {
            uint64_t h = static_cast<uint64_t>(k.df_key) * 0x9e3779b97f4a7c15ull;
            h ^= static_cast<uint64_t>(k.length_key) + 0x7f4a7c159e3779b9ull + (h << 6) + (h >> 2);
            h ^= static_cast<uint64_t>(k.count) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
            return static_cast<size_t>(h);
        }
    };
    // f(begin, end) over ranges covering [0, n): on this thread alone for a
    // render of one thread, else spread over the render's threads.
    template <class F>
    void for_ranges(size_t n, size_t grain, F&& f) {
        if (thread_count_ == 1) {
            if (n) f(size_t(0), n);
            return;
        }
        threads().for_ranges(n, grain, f);
    }

    void accumulate_all(const Plan<T>& plan, double t0, size_t n, double dt, T* out,
                        int64_t offset, size_t length, RenderWork& work) {
        if (thread_count_ == 1) return accumulate(plan, t0, n, dt, out, offset, length, work);
        accumulate(threads(), plan, t0, n, dt, out, offset, length, work);
    }

    // The render's threads, started on first use when the render is large
    // enough for them to pay (see decode).
    RenderThreads& threads() {
        if (!threads_) threads_ = std::make_unique<RenderThreads>(thread_count_);
        return *threads_;
    }

    WaveCache& wc_;
    const double dt_;
    RenderWork work_;
    size_t thread_count_ = 1;
    std::unique_ptr<RenderThreads> threads_;
    LookupMemo<LeafKey, CacheEntry<T>*, LeafKeyHash> leaves_;
    LookupMemo<PhasorKey, CacheEntry<cfloat>*, PhasorKeyHash> phasor_memo_;
    struct EntryHash {
        size_t operator()(const CacheEntry<T>* e) const noexcept {
            return static_cast<size_t>(reinterpret_cast<uintptr_t>(e) >> 4);
        }
    };
    LookupMemo<const CacheEntry<T>*, uint32_t, EntryHash> plain_sources_;
    std::shared_ptr<std::vector<int64_t>> probe_values_;  // the reused phasor key
    SampleTable<cfloat>* phasor_table_ = nullptr;
    std::unordered_map<const EnvSum*, std::vector<Memo>> memo_;
    std::vector<SampleHandle<T>> keep_;  // nested renderings the plans point into
    // One chain per nesting depth, each kept in place while deeper ones are added.
    std::vector<std::unique_ptr<std::vector<Step>>> scratch_;
    size_t depth_ = 0;
};

}  // namespace

ParallelLimits parallel_limits() { return limits; }

void set_parallel_limits(const ParallelLimits& l) {
    limits.parallel_terms = l.parallel_terms;
    limits.term_grain = l.term_grain ? l.term_grain : 1;
    limits.sample_grain = l.sample_grain ? l.sample_grain : 1;
}

DecodedWave render_decode(const AbstractEnvelope& root, WaveCache& wc, const double* window) {
    if (root.is_complex()) {
        Renderer<cfloat> r(wc);
        return r.decode(root, window);
    }
    Renderer<float> r(wc);
    return r.decode(root, window);
}

}  // namespace wavemint
