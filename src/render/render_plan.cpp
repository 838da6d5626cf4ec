#include "render/render_plan.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "algebra/node_visit.h"
#include "render/accumulate.h"
#include "render/cut.h"
#include "render/run_plan.h"
#include "render/sample_buffer.h"

namespace wavemint {

namespace {

// Node terms of a sum planned in parallel go in chunks of this many, so
// that the batch of their placements stays small.
constexpr size_t kNodeChunk = size_t(1) << 14;

// A node term planned counts as this many units of work between two asks
// for an interrupt (render/interrupt.h): about the time of adding as many
// samples.
constexpr uint64_t kTermWork = 64;

}  // namespace

template <class T>
Renderer<T>::Renderer(RenderPass& pass, bool samples)
    : pass_(pass), samples_(samples), lookups_(pass), nested_(pass, *this) {}

// ------------------------------------------------------------ orchestration

template <class T>
DecodedWave Renderer<T>::render(const AbstractEnvelope& root, const double* window) {
    const EnvSum* sum = node_as<EnvSum>(root);
    if (!sum) return render_single(root, window);
    pass_.size_threads_for(sum->term_count());
    lookups_.size_for(sum->term_count());
    plain_sources_.size_for(sum->term_count());
    if (window) return decode_sum_window(pass_, *this, *sum, window);
    return render_sum(*sum);
}

// Any root but a sum: its one term written, then cut.
template <class T>
DecodedWave Renderer<T>::render_single(const AbstractEnvelope& root, const double* window) {
    Plan<T> plan;
    plan_node(root, 0.0, plan);
    finish(plan, TermNeeds{});
    const Placed<T>& t = plan.terms[0];
    const size_t n = plan.len(t);
    const CutPlan cut =
        window ? plan_cut(t.start, n, window[0], window[1], pass_.wc) : CutPlan{t.start, 0, n};
    auto buffer = SampleBuffer<T>::zeroed(cut.length);
    write_single_term(pass_, plan, OutputWindow{t.start, n, cut.offset, cut.length}, buffer.data);
    return decoded_wave(std::move(buffer), cut.start);
}

// A whole sum: every term added, in term order, into one buffer (zeroed, or
// zeroed as the terms reach it).
template <class T>
DecodedWave Renderer<T>::render_sum(const EnvSum& sum) {
    Plan<T> plan;
    plan_sum(sum, 0.0, plan);
    const SumExtent extent = extent_of(plan, pass_.dt);
    const double t0 = extent.first_sample();
    const size_t n = extent.length(pass_.dt);
    finish(plan, TermNeeds{});
    auto buffer = SampleBuffer<T>::for_accumulation(n);
    accumulate_plan(pass_, plan, OutputWindow{t0, n, 0, n}, buffer.data, buffer.is_zeroed);
    return decoded_wave(std::move(buffer), t0);
}

// A sum under a term's chain, into samples of its own (or, planning for a
// report, its place and the entries its terms use).
template <class T>
NestedRendering<T> Renderer<T>::render_nested(const EnvSum& sum, double shift) {
    Plan<T> plan;
    plan_sum(sum, shift, plan);
    finish(plan, TermNeeds{});
    const SumExtent extent = extent_of(plan, pass_.dt);
    NestedRendering<T> r;
    r.start = extent.first_sample();
    r.length = extent.length(pass_.dt);
    if (!samples_) {
        auto uses = std::make_shared<EntryUses>();
        for (size_t s = 0; s < plan.sources.size(); ++s) add_uses(plan, s, *uses);
        std::unordered_set<const void*> seen;
        uses->erase(std::remove_if(uses->begin(), uses->end(),
                                   [&](const EntryUse& u) { return !seen.insert(u.entry).second; }),
                    uses->end());
        r.uses = std::move(uses);
        return r;
    }
    r.samples = std::make_shared<SampleVector<T>>(r.length);  // written whole below
    accumulate_plan(pass_, plan, OutputWindow{r.start, r.length, 0, r.length}, r.samples->data(),
                    false);
    return r;
}

// Makes the needed terms ready to accumulate: computes the entries they use
// that are not computed yet (each once), points them at their samples and
// gives run terms their scales.
template <class T>
void Renderer<T>::finish(Plan<T>& plan, TermNeeds needs) {
    if (!samples_) return;
    if (needs.all()) {
        compute_entries(pass_, plan.pending_leaves);
        compute_entries(pass_, plan.pending_tables);
    } else {
        compute_needed(plan, needs);
    }
    plan.resolve();
    for (const RunScales& r : plan.runs) scale_run(pass_, plan, r, needs);
}

template <class T>
void Renderer<T>::compute_needed(Plan<T>& plan, TermNeeds needs) {
    std::vector<CacheEntry<T>*> leaves;
    std::vector<CacheEntry<cfloat>*> tables;
    for (size_t i = 0; i < plan.terms.size(); ++i) {
        if (!needs(i)) continue;
        const Source<T>& src = plan.sources[plan.terms[i].source];
        if (src.entry && !src.entry->samples) leaves.push_back(src.entry);
        for (uint32_t k = 0; k < src.nf; ++k) {
            CacheEntry<cfloat>* f = plan.factors[src.factor_at + k];
            if (!f->samples) tables.push_back(f);
        }
    }
    compute_entries(pass_, leaves);
    compute_entries(pass_, tables);
}

// ------------------------------------------------------------ sums

template <class T>
void Renderer<T>::plan_sum(const EnvSum& sum, double shift, Plan<T>& plan) {
    plan.terms.reserve(sum.term_count());
    const size_t count = sum.segment_count();
    for (size_t i = 0; i < count;) {
        if (sum.segment(i).run) {
            plan_segment(sum.segment(i++), shift, plan, nullptr);
            continue;
        }
        size_t j = i + 1;
        while (j < count && !sum.segment(j).run) ++j;
        plan_nodes(sum, i, j, shift, plan);
        i = j;
    }
}

template <class T>
void Renderer<T>::plan_picked(const EnvSum& sum, const std::vector<uint32_t>& picks,
                              Plan<T>& plan) {
    plan.terms.reserve(picks.size());
    size_t p = 0, first = 0;
    std::vector<uint32_t> in_segment;  // the picks of one segment, counted from its first term
    for (size_t i = 0; i < sum.segment_count() && p < picks.size(); ++i) {
        const TermSegment& seg = sum.segment(i);
        const size_t end = first + seg.size();
        in_segment.clear();
        for (; p < picks.size() && picks[p] < end; ++p)
            in_segment.push_back(static_cast<uint32_t>(picks[p] - first));
        if (!in_segment.empty()) {
            if (seg.run) plan_segment(seg, 0.0, plan, &in_segment);
            else plan_node(*seg.node, 0.0, plan);
        }
        first = end;
    }
}

// The terms of a run (all, or its terms `picks`).
template <class T>
void Renderer<T>::plan_segment(const TermSegment& seg, double shift, Plan<T>& plan,
                               const std::vector<uint32_t>* picks) {
    const Run& run = *seg.run;
    if (node_as<Shape>(*run.base())) return plan_run(pass_, lookups_, plan, run, shift, picks);
    // A composite or MixExp base: its terms are walked node by node.
    const size_t n = picks ? picks->size() : run.size();
    for (size_t i = 0; i < n; ++i) plan_node(*run.term_node(picks ? (*picks)[i] : i), shift, plan);
}

// Node terms [i, j) of a sum. On one thread, one by one. With threads, in
// chunks: what each term computes on its own (grid point, carrier and mix
// phases) in parallel, then the cache lookups and the terms in term order
// on this thread, as plan_node would make them.
template <class T>
void Renderer<T>::plan_nodes(const EnvSum& sum, size_t i, size_t j, double shift, Plan<T>& plan) {
    if (pass_.thread_count() == 1 || j - i < pass_.limits.term_grain) {
        for (size_t k = i; k < j; ++k) {
            plan_node(*sum.segment(k).node, shift, plan);
            pass_.check_interrupt(kTermWork);
        }
        return;
    }
    std::vector<CommonTerm> batch(std::min(j - i, kNodeChunk));
    for (size_t c0 = i; c0 < j; c0 += kNodeChunk)
        plan_node_chunk(sum, c0, std::min(j, c0 + kNodeChunk), shift, plan, batch);
}

template <class T>
void Renderer<T>::plan_node_chunk(const EnvSum& sum, size_t c0, size_t c1, double shift,
                                  Plan<T>& plan, std::vector<CommonTerm>& batch) {
    std::vector<std::exception_ptr> errors(c1 - c0);
    pass_.for_ranges(c1 - c0, pass_.limits.term_grain, [&](size_t lo, size_t hi) {
        for (size_t k = lo; k < hi; ++k) {
            try {
                batch[k] = common_term(*sum.segment(c0 + k).node, shift);
            } catch (...) {
                batch[k] = CommonTerm{};
                errors[k] = std::current_exception();
            }
        }
    });
    for (size_t k = 0; k < c1 - c0; ++k) {
        if (errors[k]) std::rethrow_exception(errors[k]);
        if (batch[k].shape) add_common(batch[k], plan);
        else plan_node(*sum.segment(c0 + k).node, shift, plan);
    }
}

// ------------------------------------------------------------ terms

// One term: a common form at once, any other down its chain of shifts,
// products and mixes to a leaf or a sum, then back up, as the nodes' time
// functions would go.
template <class T>
void Renderer<T>::plan_node(const AbstractEnvelope& top, double shift, Plan<T>& plan) {
    const CommonTerm c = common_term(top, shift);
    if (c.shape) return add_common(c, plan);
    if (depth_ == chains_.size()) chains_.push_back(std::make_unique<std::vector<Step>>());
    std::vector<Step>& steps = *chains_[depth_];
    steps.clear();
    Placed<T> t;
    t.start = 0.0;
    t.scale = T(1);
    t.source = 0;
    Source<T> src;
    std::shared_ptr<const EntryUses> nested_uses;
    walk_down(top, shift, steps, t, src, plan, nested_uses);
    walk_up(steps, t, src, plan);
    add_placed(t, src, plan);
    if (nested_uses) {
        plan.nested_uses.resize(plan.sources.size());
        plan.nested_uses[t.source] = std::move(nested_uses);
    }
}

template <class T>
typename Renderer<T>::GridPlace Renderer<T>::place_on_grid(const Shape& shape, double shift) const {
    const WaveCache::GridPoint g = pass_.wc.grid_point(shape.start() + shift);
    GridPlace p;
    p.start = static_cast<double>(g.index) * pass_.dt;
    p.phase = g.phase;
    if constexpr (kComplex<T>) p.scale = shape.complex_scale(p.start);
    else p.scale = shape.amp;
    return p;
}

// The term placed if it is of a common form, computing all but its cache
// entries (so that many terms can be placed at once).
template <class T>
typename Renderer<T>::CommonTerm Renderer<T>::common_term(const AbstractEnvelope& top,
                                                          double shift) const {
    CommonTerm c;
    const AbstractEnvelope* n = &top;
    double at = shift;  // the shape's shift: the term's plus the EnvShift's
    if constexpr (kComplex<T>) {
        if ((c.mix = node_as<EnvMix>(*n))) n = c.mix->env.get();
    }
    if (const EnvShift* sh = node_as<EnvShift>(*n)) {
        at = shift + sh->dt;
        n = sh->env.get();
        c.shifted = true;
    }
    c.shape = node_as<Shape>(*n);
    if (!c.shape) return CommonTerm{};
    c.place = place_on_grid(*c.shape, at);
    if constexpr (kComplex<T>) {
        if (c.mix) c.place.scale = cmul(c.place.scale, c.mix->factor().first_phase(shift, c.place.start));
    }
    return c;
}

template <class T>
void Renderer<T>::add_common(const CommonTerm& c, Plan<T>& plan) {
    pass_.work.nodes_visited += 1 + (c.mix != nullptr) + c.shifted;
    Placed<T> t;
    t.start = c.place.start;
    t.scale = c.place.scale;
    Source<T> src = lookups_.leaf_source(*c.shape, c.place.phase, plan);
    if constexpr (kComplex<T>) {
        if (c.mix) {
            const MixExp& f = c.mix->factor();
            const auto& key = f.param_key.values();
            lookups_.add_mix_table(f.df, key[0], key[1], src, plan);
        }
    }
    add_placed(t, src, plan);
}

// Down the chain from `top`, noting every node passed with the shift above
// it, to the leaf or sum at the bottom, which gives the term its source.
template <class T>
void Renderer<T>::walk_down(const AbstractEnvelope& top, double shift, std::vector<Step>& steps,
                            Placed<T>& t, Source<T>& src, Plan<T>& plan,
                            std::shared_ptr<const EntryUses>& nested_uses) {
    const AbstractEnvelope* n = &top;
    double s = shift;
    auto pass_on = [&](const AbstractEnvelope& node, bool complex_only) {
        if constexpr (!kComplex<T>) {
            if (complex_only) throw_complex_only(node);
        }
        steps.push_back(Step{&node, s});
    };
    while (n) {
        ++pass_.work.nodes_visited;
        const AbstractEnvelope* below = single_operand(*n);
        visit_node(*n, Overloaded{
                           [&](const Shape& shape) {
                               const GridPlace p = place_on_grid(shape, s);
                               t.start = p.start;
                               src = lookups_.leaf_source(shape, p.phase, plan);
                               t.scale = p.scale;
                           },
                           [&](const MixExp& m) { place_phasors(m, s, t, src, plan); },
                           [&](const EnvSum& sum) { nested_uses = place_nested(sum, s, t, src); },
                           [&](const EnvMix& m) { pass_on(m, true); },
                           [&](const EnvShift& sh) {
                               pass_on(sh, false);
                               s = s + sh.dt;
                           },
                           [&](const RealEnvProd& p) { pass_on(p, false); },
                           [&](const ComplexEnvProd& p) { pass_on(p, true); },
                       });
        n = below;
    }
}

// Back up the chain: every product's amplitude and every mix's phasors and
// first phase, from the bottom up, as the nodes multiply them.
template <class T>
void Renderer<T>::walk_up(const std::vector<Step>& steps, Placed<T>& t, Source<T>& src,
                          Plan<T>& plan) {
    for (size_t k = steps.size(); k-- > 0;) {
        visit_node(*steps[k].node,
                   Overloaded{
                       [&](const EnvMix& m) {
                           if constexpr (kComplex<T>) {
                               const MixExp& f = m.factor();
                               const auto& key = f.param_key.values();
                               lookups_.add_mix_table(f.df, key[0], key[1], src, plan);
                               t.scale = cmul(t.scale, f.first_phase(steps[k].shift, t.start));
                           }
                       },
                       [&](const RealEnvProd& p) { t.scale = mul_value(t.scale, p.amp); },
                       [&](const ComplexEnvProd& p) {
                           if constexpr (kComplex<T>) t.scale = mul_value(t.scale, p.amp);
                       },
                       [](const auto&) {},
                   });
    }
}

// A sum at the bottom of a chain: its rendering at the shift reached.
template <class T>
std::shared_ptr<const EntryUses> Renderer<T>::place_nested(const EnvSum& sum, double shift,
                                                           Placed<T>& t, Source<T>& src) {
    ++depth_;
    NestedRendering<T> r = nested_.rendering(sum, shift);
    --depth_;
    src.data = r.samples ? r.samples->data() : nullptr;
    src.len = static_cast<uint32_t>(r.length);
    t.start = r.start;
    return r.uses;
}

// A MixExp at the bottom of a chain, rendered on its own: its phasors from
// its own start and length.
template <class T>
void Renderer<T>::place_phasors(const MixExp& m, double shift, Placed<T>& t, Source<T>& src,
                                Plan<T>& plan) {
    if constexpr (!kComplex<T>) {
        (void)shift, (void)t, (void)src, (void)plan;
        throw_complex_only(m);
    } else {
        const double t0 = static_cast<double>(pass_.wc.grid_index(m.start() + shift)) * pass_.dt;
        const size_t count = sample_count(m.duration(), pass_.dt);
        const auto& key = m.param_key.values();
        src.entry = lookups_.phasors(m.df, key[0], key[1], count);
        src.phasor_entry = true;
        src.len = static_cast<uint32_t>(count);
        plan.note_leaf(src.entry);
        t.scale = m.first_phase(shift, t0);
        t.start = t0;
    }
}

// Adds term t with its source; a plain entry's source (no factors) is
// shared with the last term that used the same entry.
template <class T>
void Renderer<T>::add_placed(Placed<T>& t, const Source<T>& src, Plan<T>& plan) {
    if (src.entry && src.nf == 0 && !src.data) {
        const uint32_t* known = plain_sources_.find(src.entry);
        if (known && *known < plan.sources.size()) {
            const Source<T>& k = plan.sources[*known];
            if (k.entry == src.entry && k.nf == 0 && !k.data) {
                t.source = *known;
                plan.terms.push_back(t);
                return;
            }
        }
        plain_sources_.put(src.entry, static_cast<uint32_t>(plan.sources.size()));
    }
    t.source = static_cast<uint32_t>(plan.sources.size());
    plan.sources.push_back(src);
    plan.terms.push_back(t);
}

template class Renderer<float>;
template class Renderer<cfloat>;

DecodedWave render_decode(const AbstractEnvelope& root, WaveCache& wc, const double* window,
                          const ParallelLimits& limits) {
    RenderPass pass(wc, limits);
    if (root.is_complex()) return Renderer<cfloat>(pass).render(root, window);
    return Renderer<float>(pass).render(root, window);
}

}  // namespace wavemint
