#include "algebra/sum_render.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "core/accumulate.h"
#include "core/quantum.h"
#include "core/sample_buffer.h"
#include "core/wave_cache.h"
#include "shapes/cosine.h"
#include "shapes/gaussian.h"
#include "shapes/shape_model.h"

namespace wavemint {

namespace {

// Factor tables a flat term carries inline; a term with more is rendered
// through its time function instead (mixes of mixes of mixes ...). Graphs
// built by the operators and by mix carry one (the phasors of a mixed
// pulse); three leave room for mixes of mixes with a fixed-size record.
constexpr size_t kMaxFactors = 3;

// One term of a sum, reduced to plain values. The sample tables it points to
// are owned by the WaveCache (which outlives the decode), by a nested sum's
// rendering kept in the session, or by `lazy`.
template <class T>
struct Term {
    const T* data = nullptr;
    size_t len = 0;
    T scale = T(1);
    double start = 0.0;
    uint32_t nf = 0;
    const T* factors[kMaxFactors] = {};
    LazyArray<T>* lazy = nullptr;  // set for terms rendered through their time function
};

struct TooManyFactors {};

// What one decode call remembers: nested sums rendered at a given shift
// (a graph reaching one sum on many paths renders it once per shift), and
// recent leaf and phasor tables, so that a recurring pulse costs a few
// comparisons instead of name hashing and key comparison in the WaveCache.
// Leaves are remembered by the address of their key vector and their grid
// phase: the terms of an aligned train share one pulse and so one key
// vector, and a key vector belongs to one class, so an address match is a
// cache hit without comparing names or values (an equal key at another
// address merely misses here and is found by value in the WaveCache).
// Everything remembered is owned by the cache or by the graph, both alive
// for the whole decode. Eight slots per kind cover the grid phases and pulse
// kinds a train cycles through, while a miss still costs only a short scan.
class RenderSession {
public:
    template <class T>
    struct Rendered {
        SampleHandle<T> samples;
        double start;
    };

    struct KeyHash {
        size_t operator()(const std::pair<const void*, uint64_t>& k) const noexcept {
            const uint64_t a = reinterpret_cast<uintptr_t>(k.first);
            return static_cast<size_t>((a * 0x9e3779b97f4a7c15ull) ^ (k.second + (a >> 4)));
        }
    };

    template <class T>
    struct LeafSlot {
        const void* key = nullptr;
        int64_t phase = 0;
        const SampleVector<T>* samples = nullptr;
    };
    struct PhasorSlot {
        int64_t df_key = 0, length_key = 0;
        size_t count = 0;
        const SampleVector<cfloat>* table = nullptr;
    };
    static constexpr size_t kSlots = 8;

    std::unordered_map<std::pair<const void*, uint64_t>, Rendered<float>, KeyHash> real_sums;
    std::unordered_map<std::pair<const void*, uint64_t>, Rendered<cfloat>, KeyHash> complex_sums;
    LeafSlot<float> real_leaves[kSlots];
    LeafSlot<cfloat> complex_leaves[kSlots];
    size_t next_real_leaf = 0, next_complex_leaf = 0;
    PhasorSlot phasors[kSlots];
    size_t next_phasor = 0;
};

// The session of the decode in progress; a scope opens one when none is.
// A nested sum rendered through its time function (a term the walker does
// not take apart) joins the session of the decode around it. Per thread,
// because a decode runs start to end on its calling thread (with the
// interpreter lock held, which it never releases); no session is shared.
thread_local RenderSession* current_session = nullptr;

class SessionScope {
public:
    SessionScope() {
        if (!current_session) {
            own_ = std::make_unique<RenderSession>();
            current_session = own_.get();
        }
        session_ = current_session;
    }
    ~SessionScope() {
        if (own_) current_session = nullptr;
    }
    RenderSession& operator*() const { return *session_; }

private:
    std::unique_ptr<RenderSession> own_;
    RenderSession* session_;
};

template <class T>
auto& sums_of(RenderSession& s) {
    if constexpr (std::is_same<T, float>::value) return s.real_sums;
    else return s.complex_sums;
}

uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

template <class T>
T unit_scale(float amp);
template <>
float unit_scale<float>(float amp) {
    return amp;
}
template <>
cfloat unit_scale<cfloat>(float amp) {
    return cfloat(amp, 0.0f);
}

template <class T>
struct SumPlan {
    std::vector<Term<T>> terms;
    std::vector<std::shared_ptr<LazyArray<T>>> keep;  // lazy arrays the terms point into
    double t0 = 0.0;
    size_t n = 0;
    double dt = 0.0;
};

template <class T>
RenderSession::Rendered<T> render_whole(const EnvSum& sum, WaveCache& wc, RenderSession& session,
                                        double shift);

// Walks one term down its chain of shifts, products and mixes to a leaf or a
// nested sum and back up, doing what each node's time function does to the
// lazy array, on a flat record instead.
template <class T>
class TermWalker {
public:
    TermWalker(WaveCache& wc, RenderSession& session, SumPlan<T>& plan)
        : wc_(wc), session_(session), plan_(plan) {}

    // Fills t (a default Term) with the record of term e.
    void term(AbstractEnvelope& e, double shift, Term<T>& t) {
        try {
            walk(e, shift, t);
        } catch (const TooManyFactors&) {
            t = Term<T>();
            fallback(e, shift, t, true);
        }
    }

private:
    void walk(AbstractEnvelope& e, double shift, Term<T>& t) {
        switch (e.type_code) {
            case kEnvShift: {
                auto& s = static_cast<EnvShift&>(e);
                check_operand(s.env);
                return walk(*s.env, shift + s.dt, t);
            }
            case kEnvProd: return product(e, shift, t);
            case kEnvMix:
                if constexpr (std::is_same<T, cfloat>::value) return mixed(e, shift, t);
                break;
            case kMixExp:
                if constexpr (std::is_same<T, cfloat>::value) return phasor_leaf(e, shift, t);
                break;
            case kGaussianDRAG:
            case kCosineDRAG: {
                leaf(static_cast<Shape&>(e), shift, t);
                if constexpr (std::is_same<T, cfloat>::value) {
                    const cfloat carrier = static_cast<Shape&>(e).complex_scale(t.start);
                    t.scale = carrier;
                }
                return;
            }
            case kGaussian:
            case kTriangle:
            case kRect:
            case kFlattop:
            case kRippleRect:
            case kPowerSineCosine:
            case kGaussianXPower:
            case kCustom: return leaf(static_cast<Shape&>(e), shift, t);
            case kEnvSum: return nested_sum(e, shift, t);
            default: break;
        }
        fallback(e, shift, t, false);
    }

    // What the product's time function does to the scale (mul_value). A
    // complex product asked for real samples takes its own time function,
    // which raises the error for that.
    void product(AbstractEnvelope& e, double shift, Term<T>& t) {
        with_product(e, [&](const auto& p) {
            if constexpr (std::is_same<decltype(mul_value(t.scale, p.amp)), T>::value) {
                check_operand(p.env);
                walk(*p.env, shift, t);
                t.scale = mul_value(t.scale, p.amp);
            } else {
                fallback(e, shift, t, false);
            }
        });
    }

    void mixed(AbstractEnvelope& e, double shift, Term<cfloat>& t) {
        auto& m = static_cast<EnvMix&>(e);
        const MixExp& f = m.factor();
        check_operand(m.env);
        walk(*m.env, shift, t);
        const cfloat* table = phasor_table(f, t.len);
        const cfloat b = f.first_phase(shift, t.start);
        t.scale = cmul(t.scale, b);
        if (t.nf == kMaxFactors) throw TooManyFactors{};
        t.factors[t.nf++] = table;
    }

    void phasor_leaf(AbstractEnvelope& e, double shift, Term<cfloat>& t) {
        auto& m = static_cast<MixExp&>(e);
        const double dt = wc_.resolution();
        const double t0 = static_cast<double>(wc_.grid_index(m.start() + shift)) * dt;
        const size_t count = sample_count(m.duration(), dt);
        t.data = phasor_table(m, count);
        t.len = count;
        t.scale = m.first_phase(shift, t0);
        t.start = t0;
    }

    // The phasor table of `count` samples for m (MixExp::phasor_table).
    const cfloat* phasor_table(const MixExp& m, size_t count) {
        const auto& key = m.param_key.values();
        const bool plain = key.size() == 2;
        if (plain)
            for (const auto& slot : session_.phasors)
                if (slot.table && slot.count == count && slot.df_key == key[0] &&
                    slot.length_key == key[1])
                    return slot.table->data();
        SampleHandle<cfloat> table = m.phasor_table(wc_, count);
        if (plain) {
            auto& slot = session_.phasors[session_.next_phasor++ % RenderSession::kSlots];
            slot = RenderSession::PhasorSlot{key[0], key[1], count, table.get()};
        }
        return table->data();  // owned by the cache
    }

    // Generic sampling of a shape (Envelope::real_time_func / complex_time_func).
    void leaf(Shape& env, double shift, Term<T>& out) {
        const double t = env.start() + shift;
        const WaveCache::GridPoint grid = wc_.grid_point(t);
        auto* slots = leaf_slots();
        const SampleVector<T>* samples = nullptr;
        for (size_t i = 0; i < RenderSession::kSlots; ++i)
            if (slots[i].key == env.param_key.params.get() && slots[i].phase == grid.phase &&
                slots[i].samples) {
                samples = slots[i].samples;
                break;
            }
        if (!samples) {
            // owned by the cache table from now on
            samples = cached_samples<T>(env, wc_, t).samples.get();
            auto& s = slots[next_leaf()++ % RenderSession::kSlots];
            s.key = env.param_key.params.get();
            s.phase = grid.phase;
            s.samples = samples;
        }
        out.data = samples->data();
        out.len = samples->size();
        out.scale = unit_scale<T>(env.amp);
        out.start = static_cast<double>(grid.index) * wc_.resolution();
    }

    RenderSession::LeafSlot<T>* leaf_slots() {
        if constexpr (std::is_same<T, float>::value) return session_.real_leaves;
        else return session_.complex_leaves;
    }
    size_t& next_leaf() {
        if constexpr (std::is_same<T, float>::value) return session_.next_real_leaf;
        else return session_.next_complex_leaf;
    }

    // A sum under this term: rendered once per shift within the decode.
    void nested_sum(AbstractEnvelope& e, double shift, Term<T>& t) {
        auto& memo = sums_of<T>(session_);
        const auto key = std::make_pair(static_cast<const void*>(&e), bits_of(shift));
        auto it = memo.find(key);
        if (it == memo.end())
            it = memo.emplace(key,
                              render_whole<T>(static_cast<const EnvSum&>(e), wc_, session_, shift))
                     .first;
        t.data = it->second.samples->data();
        t.len = it->second.samples->size();
        t.start = it->second.start;
    }

    // Any other node: its own time function, whose lazy array the plan keeps.
    void fallback(AbstractEnvelope& e, double shift, Term<T>& t, bool whole_term) {
        TimedArray<T> r = time_func<T>(e, wc_, shift);
        LazyArray<T>& a = *r.array;
        t.data = a.data->data();
        t.len = a.size();
        t.scale = a.scale;
        t.start = r.start;
        if (a.factors.size() <= kMaxFactors && !whole_term) {
            for (const auto& f : a.factors) t.factors[t.nf++] = f->data();
        } else {
            t.lazy = &a;
        }
        plan_.keep.push_back(std::move(r.array));
    }

    WaveCache& wc_;
    RenderSession& session_;
    SumPlan<T>& plan_;
};

template <class T>
void collect(const EnvSum& sum, WaveCache& wc, RenderSession& session, double shift,
             SumPlan<T>& plan) {
    const auto& terms = sum.terms;
    const size_t n = terms.size();
    plan.dt = wc.resolution();
    if (n == 0) return;
    plan.terms.reserve(n);
    TermWalker<T> walker(wc, session, plan);
    // Nodes of later terms are fetched ahead of the walk (bulk-built terms lie
    // in memory in term order, so the first lines cover most of a term).
    constexpr size_t kAhead = 8;
    const double dt = wc.resolution();
    double t0 = 0.0, t1 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            const char* next = reinterpret_cast<const char*>(terms[i + kAhead].get());
            __builtin_prefetch(next);
            __builtin_prefetch(next + 64);
            __builtin_prefetch(next + 128);
            __builtin_prefetch(next + 192);
        }
        check_operand(terms[i]);
        Term<T>& t = plan.terms.emplace_back();
        walker.term(*terms[i], shift, t);
        const double end = static_cast<double>(t.len) * dt + t.start;
        if (i == 0 || t.start < t0) t0 = t.start;
        if (i == 0 || t1 < end) t1 = end;
    }
    const long long total = checked_llround((t1 - t0) / dt, "Sum length");
    plan.t0 = t0;
    plan.n = total > 0 ? static_cast<size_t>(total) : 0;
}

// Index of a term's first sample in the sum's whole rendering.
int64_t term_position(double start, double t0, double dt) {
    return checked_llround((start - t0) / dt, "Term position");
}

// Adds every term into out, whose element j is sample j + offset of the
// sum's whole rendering (of plan.n samples); terms outside are skipped.
template <class T>
void add_terms(const SumPlan<T>& plan, T* out, int64_t offset, size_t length) {
    const int64_t n = static_cast<int64_t>(plan.n);
    const double dt = plan.dt;
    const int64_t window_end = offset + static_cast<int64_t>(length);
    std::vector<T> scratch;
    for (const Term<T>& t : plan.terms) {
        const int64_t k = term_position(t.start, plan.t0, dt);
        // Rounding must never place a sample outside the buffer; such samples drop.
        if (k < 0 || k >= n || t.len == 0) continue;
        const int64_t end = std::min<int64_t>(k + static_cast<int64_t>(t.len), n);
        const int64_t lo = std::max(k, offset), hi = std::min(end, window_end);
        if (lo >= hi) continue;
        const size_t skip = static_cast<size_t>(lo - k), count = static_cast<size_t>(hi - lo);
        T* dst = out + (lo - offset);
        if (t.lazy) {
            t.lazy->scale = t.scale;
            scratch.assign(skip + count, T(0));
            t.lazy->template apply<false>(scratch.data(), skip + count);
            for (size_t j = 0; j < count; ++j) dst[j] = scratch[skip + j] + dst[j];
            continue;
        }
        const T* factors[kMaxFactors];
        for (uint32_t f = 0; f < t.nf; ++f) factors[f] = t.factors[f] + skip;
        accumulate_scaled(dst, t.data + skip, t.scale, factors, t.nf, count);
    }
}

// The whole rendering of a sum at the given shift, in a new vector.
template <class T>
RenderSession::Rendered<T> render_whole(const EnvSum& sum, WaveCache& wc, RenderSession& session,
                                        double shift) {
    SumPlan<T> plan;
    collect(sum, wc, session, shift, plan);
    auto samples = std::make_shared<SampleVector<T>>(plan.n);
    add_terms(plan, samples->data(), 0, plan.n);
    return RenderSession::Rendered<T>{std::move(samples), plan.t0};
}

}  // namespace

template <class T>
TimedArray<T> render_sum(AbstractEnvelope& sum, WaveCache& wc, double shift) {
    SessionScope scope;
    auto r = render_whole<T>(static_cast<const EnvSum&>(sum), wc, *scope, shift);
    return TimedArray<T>{LazyArray<T>::create(T(1), std::move(r.samples)), r.start};
}

namespace {

// The geometry of a sum's rendering for one cache (see EnvSum::window_index).
struct WindowIndex {
    uint64_t cache_id;
    bool complex;
    size_t term_count;
    double t0;
    size_t n;
    size_t longest;                // samples of the longest term
    std::vector<int64_t> pos;      // per term, in term order
    std::vector<uint32_t> by_pos;  // term indices ordered by position
};

template <class T>
std::shared_ptr<const WindowIndex> make_index(const SumPlan<T>& plan, uint64_t cache_id) {
    auto index = std::make_shared<WindowIndex>();
    index->cache_id = cache_id;
    index->complex = std::is_same<T, cfloat>::value;
    index->term_count = plan.terms.size();
    index->t0 = plan.t0;
    index->n = plan.n;
    index->longest = 0;
    index->pos.reserve(plan.terms.size());
    for (const auto& t : plan.terms) {
        index->pos.push_back(term_position(t.start, plan.t0, plan.dt));
        index->longest = std::max(index->longest, t.len);
    }
    index->by_pos.resize(plan.terms.size());
    for (size_t i = 0; i < plan.terms.size(); ++i) index->by_pos[i] = static_cast<uint32_t>(i);
    std::stable_sort(index->by_pos.begin(), index->by_pos.end(),
                     [&](uint32_t a, uint32_t b) { return index->pos[a] < index->pos[b]; });
    return index;
}

// Walks only the terms that can reach [offset, offset + length) of the
// whole rendering, in term order, into plan (whose t0 and n come from index).
template <class T>
void collect_window(const EnvSum& sum, WaveCache& wc, RenderSession& session,
                    const WindowIndex& index, int64_t offset, size_t length, SumPlan<T>& plan) {
    const int64_t lo = offset - static_cast<int64_t>(index.longest);
    const int64_t hi = offset + static_cast<int64_t>(length);
    auto first = std::lower_bound(index.by_pos.begin(), index.by_pos.end(), lo,
                                  [&](uint32_t i, int64_t v) { return index.pos[i] < v; });
    std::vector<uint32_t> chosen;
    for (auto it = first; it != index.by_pos.end() && index.pos[*it] < hi; ++it)
        chosen.push_back(*it);
    std::sort(chosen.begin(), chosen.end());
    plan.t0 = index.t0;
    plan.n = index.n;
    plan.dt = wc.resolution();
    plan.terms.reserve(chosen.size());
    TermWalker<T> walker(wc, session, plan);
    for (uint32_t i : chosen) {
        Term<T>& t = plan.terms.emplace_back();
        walker.term(*sum.terms[i], 0.0, t);
    }
}

}  // namespace

template <class T>
DecodedWave decode_sum(AbstractEnvelope& env, WaveCache& wc, const double* window) {
    auto& sum = static_cast<EnvSum&>(env);
    SessionScope scope;
    SumPlan<T> plan;
    CutPlan cut;
    auto index = std::static_pointer_cast<const WindowIndex>(sum.window_index);
    const bool indexed = window && index && index->cache_id == wc.id() &&
                         index->complex == std::is_same<T, cfloat>::value &&
                         index->term_count == sum.terms.size();
    if (indexed) {
        // Every term rendered before under this cache, so none fails now.
        cut = plan_cut(index->t0, index->n, window[0], window[1], wc);
        collect_window(sum, wc, *scope, *index, cut.offset, cut.length, plan);
    } else {
        collect(sum, wc, *scope, 0.0, plan);
        cut = CutPlan{plan.t0, 0, plan.n};
        if (window) {
            sum.window_index = make_index(plan, wc.id());
            cut = plan_cut(plan.t0, plan.n, window[0], window[1], wc);
        }
    }
    auto buffer = SampleBuffer<T>::zeroed(cut.length);
    add_terms(plan, buffer.data, cut.offset, cut.length);
    DecodedWave out;
    out.is_complex = std::is_same<T, cfloat>::value;
    out.data = buffer.data;
    out.size = buffer.size;
    out.owner = std::move(buffer.memory);
    out.start_time = cut.start;
    return out;
}

template TimedArray<float> render_sum<float>(AbstractEnvelope&, WaveCache&, double);
template TimedArray<cfloat> render_sum<cfloat>(AbstractEnvelope&, WaveCache&, double);
template DecodedWave decode_sum<float>(AbstractEnvelope&, WaveCache&, const double*);
template DecodedWave decode_sum<cfloat>(AbstractEnvelope&, WaveCache&, const double*);

}  // namespace wavemint
