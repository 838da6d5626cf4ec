#include "render/render_plan.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "algebra/node_visit.h"
#include "core/quantum.h"
#include "core/wave_cache.h"
#include "render/accumulate.h"
#include "render/cut.h"
#include "render/sample_buffer.h"
#include "render/shift_interval.h"

namespace wavemint {

namespace {

// One term reduced to plain values: element j of its samples is
// data[j] * scale, then times factor k's element j for each of its factor
// tables in order; its sample 0 lies at `start`.
template <class T>
struct Placed {
    const T* data = nullptr;
    uint32_t len = 0;
    uint32_t nf = 0;
    uint32_t factor_at = 0;  // its tables: Plan::factors[factor_at, factor_at + nf)
    T scale = T(1);
    double start = 0.0;
};

template <class T>
struct Plan {
    std::vector<Placed<T>> terms;
    std::vector<const T*> factors;
};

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

// Where the terms of a sum's rendering fall: its first sample's time and its
// length, from every term's start and length (in term order, as the sum's
// time function computes them).
template <class T>
void geometry(const Plan<T>& plan, double dt, double& t0, size_t& n) {
    t0 = 0.0;
    double t1 = 0.0;
    for (size_t i = 0; i < plan.terms.size(); ++i) {
        const Placed<T>& t = plan.terms[i];
        const double end = static_cast<double>(t.len) * dt + t.start;
        if (i == 0 || t.start < t0) t0 = t.start;
        if (i == 0 || t1 < end) t1 = end;
    }
    const long long total = checked_llround((t1 - t0) / dt, "Sum length");
    n = total > 0 ? static_cast<size_t>(total) : 0;
}

// Adds every term into out, whose element j is sample j + offset of a sum's
// whole rendering of n samples from t0; samples outside are skipped.
template <class T>
void accumulate(const Plan<T>& plan, double t0, size_t n_, double dt, T* out, int64_t offset,
                size_t length) {
    const int64_t n = static_cast<int64_t>(n_);
    const int64_t window_end = offset + static_cast<int64_t>(length);
    for (const Placed<T>& t : plan.terms) {
        const int64_t k = checked_llround((t.start - t0) / dt, "Term position");
        // Rounding must never place a sample outside the buffer; such samples drop.
        if (k < 0 || k >= n || t.len == 0) continue;
        const int64_t end = std::min<int64_t>(k + static_cast<int64_t>(t.len), n);
        const int64_t lo = std::max(k, offset), hi = std::min(end, window_end);
        if (lo >= hi) continue;
        const size_t skip = static_cast<size_t>(lo - k), count = static_cast<size_t>(hi - lo);
        const T* factors[64];
        std::vector<const T*> many;
        const T** f = factors;
        if (t.nf > 64) {
            many.resize(t.nf);
            f = many.data();
        }
        for (uint32_t i = 0; i < t.nf; ++i) f[i] = plan.factors[t.factor_at + i] + skip;
        accumulate_scaled(out + (lo - offset), t.data + skip, t.scale, f, t.nf, count);
    }
}

template <class T>
class Renderer {
public:
    explicit Renderer(WaveCache& wc) : wc_(wc), dt_(wc.resolution()) {}

    DecodedWave decode(const AbstractEnvelope& root, const double* window) {
        Plan<T> plan;
        const bool sum = root.type_code == kEnvSum;
        if (sum) plan_sum(static_cast<const EnvSum&>(root), 0.0, plan);
        else plan_node(root, 0.0, plan);
        flush();

        double t0;
        size_t n;
        if (sum) {
            geometry(plan, dt_, t0, n);
        } else {
            t0 = plan.terms[0].start;
            n = plan.terms[0].len;
        }
        CutPlan cut{t0, 0, n};
        if (window) cut = plan_cut(t0, n, window[0], window[1], wc_);
        auto buffer = SampleBuffer<T>::zeroed(cut.length);
        if (sum) {
            accumulate(plan, t0, n, dt_, buffer.data, cut.offset, cut.length);
        } else {
            // A single envelope's samples are written, not added to zeros
            // (which would turn -0 into +0).
            const Placed<T>& t = plan.terms[0];
            const int64_t lo = std::max<int64_t>(0, cut.offset);
            const int64_t hi = std::min<int64_t>(static_cast<int64_t>(n),
                                                 cut.offset + static_cast<int64_t>(cut.length));
            if (lo < hi) {
                std::vector<const T*> f(t.nf);
                for (uint32_t i = 0; i < t.nf; ++i) f[i] = plan.factors[t.factor_at + i] + lo;
                store_scaled(buffer.data + (lo - cut.offset), t.data + lo, t.scale, f.data(), t.nf,
                             static_cast<size_t>(hi - lo));
            }
        }
        DecodedWave out;
        out.is_complex = kComplex<T>;
        out.data = buffer.data;
        out.size = buffer.size;
        out.owner = std::move(buffer.memory);
        out.start_time = cut.start;
        return out;
    }

private:
    // ------------------------------------------------------------ the cache

    // The samples of `shape` starting at absolute time t, and their first
    // sample's time. A missing entry is made now (so later lookups in term
    // order find it, as they would find a computed one) and computed by
    // flush(), before anything is accumulated.
    const SampleVector<T>* leaf_samples(const Shape& shape, double t, double& grid_start) {
        const WaveCache::GridPoint g = wc_.grid_point(t);
        grid_start = static_cast<double>(g.index) * dt_;
        // A key vector belongs to one shape class, so (vector, phase) names
        // one cache entry; an equal key at another address is found by value
        // in the cache.
        const LeafKey key{shape.param_key.params.get(), g.phase};
        auto it = leaves_.find(key);
        if (it != leaves_.end()) return it->second;
        return leaf_entry(shape, shape.name(), g.phase);
    }

    // The phasor table of `count` samples for a MixExp of frequency df and
    // key (df_key, length_key): stored under that key, or, when the stored
    // table has another length, under the key with the count appended.
    const SampleVector<cfloat>* phasors(double df, int64_t df_key, int64_t length_key,
                                        size_t count) {
        const PhasorKey key{df_key, length_key, count};
        auto it = phasor_memo_.find(key);
        if (it != phasor_memo_.end()) return it->second;
        if (!phasor_table_) phasor_table_ = wc_.lookup_complex_at_zero("MixExp");
        EnvFeature base({df_key, length_key});
        EnvFeature stored = base;
        SampleHandle<cfloat> values = WaveCache::find(phasor_table_, base);
        if (values && values->size() != count) {
            stored = with_count(base, count);
            values = WaveCache::find(phasor_table_, stored);
        }
        if (!values) {
            values = std::make_shared<SampleVector<cfloat>>(count);
            phasor_table_->emplace(stored, values);
            pending_phasors_.push_back(PendingPhasors{values.get(), df});
        }
        phasor_memo_.emplace(key, values.get());
        return values.get();
    }

    // Computes every entry made since the last flush.
    void flush() {
        for (const PendingLeaf& p : pending_leaves_) {
            if constexpr (kComplex<T>)
                p.shape->compute_complex(p.out->data(), p.offset, p.out->size(), dt_);
            else
                p.shape->compute_real(p.out->data(), p.offset, p.out->size(), dt_);
        }
        for (const PendingPhasors& p : pending_phasors_)
            fill_phasors(p.out->data(), p.out->size(), p.df, dt_);
        pending_leaves_.clear();
        pending_phasors_.clear();
    }

    // ------------------------------------------------------------ planning

    void plan_sum(const EnvSum& sum, double shift, Plan<T>& plan) {
        plan.terms.reserve(sum.term_count());
        for (size_t i = 0; i < sum.segment_count(); ++i) {
            const TermSegment& seg = sum.segment(i);
            if (seg.run) plan_run(*seg.run, shift, plan);
            else plan_node(*seg.node, shift, plan);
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

    // One term: down its chain of shifts, products and mixes to a leaf or a
    // sum, then back up, as the nodes' time functions would go.
    void plan_node(const AbstractEnvelope& top, double shift, Plan<T>& plan) {
        if (depth_ == scratch_.size()) scratch_.emplace_back();
        std::vector<Step>& steps = scratch_[depth_];
        steps.clear();
        const AbstractEnvelope* n = &top;
        double s = shift;
        Placed<T> t;
        bool at_bottom = false;
        while (!at_bottom) {
            visit_node(*n, Overloaded{
                               [&](const Shape& shape) {
                                   const SampleVector<T>* v =
                                       leaf_samples(shape, shape.start() + s, t.start);
                                   t.data = v->data();
                                   t.len = static_cast<uint32_t>(v->size());
                                   t.scale = unit_scale(shape, t.start);
                                   at_bottom = true;
                               },
                               [&](const MixExp& m) {
                                   if constexpr (!kComplex<T>) complex_only(m);
                                   else phasor_leaf(m, s, t);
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
                                   t.data = b.samples->data();
                                   t.len = static_cast<uint32_t>(b.samples->size());
                                   t.start = b.start;
                                   keep_.push_back(std::move(b.samples));
                                   at_bottom = true;
                               },
                           });
        }
        t.factor_at = static_cast<uint32_t>(plan.factors.size());
        std::vector<Step>& up = scratch_[depth_];
        for (size_t k = up.size(); k-- > 0;) {
            visit_node(*up[k].node,
                       Overloaded{
                           [](const Shape&) {},
                           [](const MixExp&) {},
                           [&](const EnvMix& m) {
                               if constexpr (kComplex<T>) {
                                   const MixExp& f = m.factor();
                                   const auto& key = f.param_key.values();
                                   plan.factors.push_back(
                                       phasors(f.df, key[0], key[1], t.len)->data());
                                   ++t.nf;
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
        plan.terms.push_back(t);
    }

    static T unit_scale(const Shape& shape, double first_sample) {
        if constexpr (kComplex<T>) return shape.complex_scale(first_sample);
        else return shape.amp;
    }

    // A MixExp rendered on its own: its phasors from its own start and length.
    void phasor_leaf(const MixExp& m, double s, Placed<cfloat>& t) {
        const double t0 = static_cast<double>(wc_.grid_index(m.start() + s)) * dt_;
        const size_t count = sample_count(m.duration(), dt_);
        const auto& key = m.param_key.values();
        t.data = phasors(m.df, key[0], key[1], count)->data();
        t.len = static_cast<uint32_t>(count);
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

    // The terms of a run: the same steps as plan_node, read from the columns.
    // First what each term computes on its own (its grid position, its
    // scale with the carrier and mix phases, the lengths keying its mixes'
    // tables), then, in term order, the cache entries it takes.
    void plan_run(const Run& run, double shift, Plan<T>& plan) {
        const AbstractEnvelope& base = *run.base();
        if (family_of(base.type_code) != NodeFamily::Shape) {
            // A composite or MixExp base: its nodes are walked per term.
            for (size_t j = 0; j < run.size(); ++j) plan_node(*run.term_node(j), shift, plan);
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
        const size_t n = run.size();
        const size_t first = plan.terms.size();
        plan.terms.resize(first + n);
        Placed<T>* terms = plan.terms.data() + first;
        std::vector<int64_t> phases(n), length_keys(n * mixes);
        const double base_start = shape.start(), base_end = shape.end();
        const int64_t units = wc_.resolution_units();

        // What each term computes on its own; stops at the first term whose
        // time is out of range (the terms before it still take their entries).
        size_t done = n;
        std::exception_ptr failure;
        try {
            double at[kMaxGraphDepth];
            for (size_t j = 0; j < n; ++j) {
                double s = shift;
                for (size_t k = depth; k-- > 0;) {
                    at[k] = s;
                    if (levels[k].kind == LevelKind::Shift) s = s + levels[k].shift_at(j);
                }
                done = j;
                const int64_t q = checked_llround((base_start + s) / TIME_QUANTUM, "Envelope time");
                done = n;
                Placed<T>& t = terms[j];
                t.start = static_cast<double>(q / units) * dt_;
                phases[j] = q % units;
                t.scale = unit_scale(shape, t.start);
                double lo = base_start, hi = base_end;
                int64_t* keys = length_keys.data() + j * mixes;
                for (size_t k = 0; k < depth; ++k) {
                    const LevelView& l = levels[k];
                    switch (l.kind) {
                        case LevelKind::Shift: {
                            const double d = l.shift_at(j);
                            lo = lo + d;
                            hi = hi + d;
                            break;
                        }
                        case LevelKind::RealProduct:
                            t.scale = mul_value(t.scale, l.real_at(j));
                            break;
                        case LevelKind::ComplexProduct:
                            if constexpr (kComplex<T>) t.scale = mul_value(t.scale, l.cplx_at(j));
                            break;
                        case LevelKind::Mix:
                            if constexpr (kComplex<T>) {
                                // The level's MixExp spans its operand: [lo, hi].
                                *keys++ = quantize_key(hi - lo, COEF_QUANTUM);
                                t.scale = cmul(t.scale, mix_phase(l.df, l.phase, l.dynamical, at[k],
                                                                  t.start));
                            }
                            break;
                    }
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }

        // The cache entries, in term order: the samples of the term's grid
        // phase, then the phasor table of each mix, bottom up.
        const std::string name = shape.name();
        RecentLeaves recent;
        for (size_t j = 0; j < done; ++j) {
            Placed<T>& t = terms[j];
            const SampleVector<T>* v = recent.find(phases[j]);
            if (!v) {
                v = leaf_entry(shape, name, phases[j]);
                recent.add(phases[j], v);
            }
            t.data = v->data();
            t.len = static_cast<uint32_t>(v->size());
            if constexpr (kComplex<T>) {
                if (mixes) {
                    t.factor_at = static_cast<uint32_t>(plan.factors.size());
                    t.nf = static_cast<uint32_t>(mixes);
                    const int64_t* keys = length_keys.data() + j * mixes;
                    for (const LevelView& l : levels) {
                        if (l.kind != LevelKind::Mix) continue;
                        plan.factors.push_back(phasors(l.df, l.df_key, *keys++, t.len)->data());
                    }
                }
            }
        }
        if (failure) {
            plan.terms.resize(first + done);
            std::rethrow_exception(failure);
        }
    }

    // The last few grid phases a run's pulse was looked up at: a train's
    // starts fall on a handful of phases.
    struct RecentLeaves {
        static constexpr size_t kSlots = 8;
        int64_t phase[kSlots];
        const SampleVector<T>* entry[kSlots] = {};
        size_t next = 0;

        const SampleVector<T>* find(int64_t p) const {
            for (size_t i = 0; i < kSlots; ++i)
                if (entry[i] && phase[i] == p) return entry[i];
            return nullptr;
        }
        void add(int64_t p, const SampleVector<T>* e) {
            phase[next % kSlots] = p;
            entry[next % kSlots] = e;
            ++next;
        }
    };

    // The entry of `shape` (named `name`) at a grid phase, made when missing.
    const SampleVector<T>* leaf_entry(const Shape& shape, const std::string& name, int64_t phase) {
        const LeafKey key{shape.param_key.params.get(), phase};
        auto it = leaves_.find(key);
        if (it != leaves_.end()) return it->second;
        SampleTable<T>* table = wc_.table<T>(name, phase);
        SampleHandle<T> found = WaveCache::find(table, shape.param_key);
        if (!found) {
            const size_t count = sample_count(shape.duration(), dt_);
            if constexpr (!kComplex<T>) shape.check_real_model();
            found = std::make_shared<SampleVector<T>>(count);
            table->emplace(shape.param_key, found);
            pending_leaves_.push_back(
                PendingLeaf{found.get(), &shape, static_cast<double>(phase) * TIME_QUANTUM});
        }
        leaves_.emplace(key, found.get());
        return found.get();
    }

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
        flush();
        double t0;
        size_t n;
        geometry(plan, dt_, t0, n);
        auto samples = std::make_shared<SampleVector<T>>(n);
        accumulate(plan, t0, n, dt_, samples->data(), 0, n);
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
    struct PendingLeaf {
        SampleVector<T>* out;
        const Shape* shape;
        double offset;
    };
    struct PendingPhasors {
        SampleVector<cfloat>* out;
        double df;
    };

    WaveCache& wc_;
    const double dt_;
    std::unordered_map<LeafKey, const SampleVector<T>*, LeafKeyHash> leaves_;
    std::unordered_map<PhasorKey, const SampleVector<cfloat>*, PhasorKeyHash> phasor_memo_;
    SampleTable<cfloat>* phasor_table_ = nullptr;
    std::vector<PendingLeaf> pending_leaves_;
    std::vector<PendingPhasors> pending_phasors_;
    std::unordered_map<const EnvSum*, std::vector<Memo>> memo_;
    std::vector<SampleHandle<T>> keep_;  // nested renderings the plans point into
    std::deque<std::vector<Step>> scratch_;  // one chain per nesting depth (stable)
    size_t depth_ = 0;
};

}  // namespace

DecodedWave render_decode(const AbstractEnvelope& root, WaveCache& wc, const double* window) {
    if (root.is_complex()) {
        Renderer<cfloat> r(wc);
        return r.decode(root, window);
    }
    Renderer<float> r(wc);
    return r.decode(root, window);
}

}  // namespace wavemint
