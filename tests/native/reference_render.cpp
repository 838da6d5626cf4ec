/*
 * Renders an envelope graph node by node, as the reference the render plan is checked against.
 * Each node's time function yields a lazy array and the time of its first sample. Shapes and lone
 * MixExp nodes fetch their samples or phasor tables from the WaveCache through CacheLookups. Mixes
 * and products change their operand's lazy array in place, by a factor or a scale, and sums
 * evaluate every term into one new buffer. The shift grows down the recursion, with each EnvShift
 * adding its dt.
 */
#include "reference_render.h"

#include <vector>

#include "algebra/node_visit.h"
#include "core/placement.h"
#include "render/cache_lookup.h"
#include "render/plan.h"
#include "render/render_pass.h"

namespace wavemint {

namespace {

template <class T>
class ReferenceRenderer {
public:
    // lookups_ is built from pass_, so pass_ must stay declared before lookups_, since members
    // initialise in declaration order.
    explicit ReferenceRenderer(WaveCache& wc) : pass_(wc, ParallelLimits{}), lookups_(pass_) {}

    TimedArray<T> render(const AbstractEnvelope& node, double shift) {
        return visit_node(node, Overloaded{
                                    [&](const Shape& s) { return shape(s, shift); },
                                    [&](const MixExp& m) { return phasors(m, shift); },
                                    [&](const EnvMix& m) { return mixed(m, shift); },
                                    [&](const EnvShift& s) { return render(*s.env, shift + s.dt); },
                                    [&](const RealEnvProd& p) { return scaled(p, shift); },
                                    [&](const ComplexEnvProd& p) { return scaled(p, shift); },
                                    [&](const EnvSum& s) { return sum(s, shift); },
                                });
    }

private:
    TimedArray<T> shape(const Shape& s, double shift) {
        // The start is snapped to the cache grid: the sample time is index times dt, and g.phase
        // picks which cached sample set the leaf is looked up under.
        const WaveCache::GridPoint g = pass_.wc.grid_point(s.start() + shift);
        const double start = static_cast<double>(g.index) * pass_.dt;
        const SampleHandle<T>& samples = pass_.wc.samples(*lookups_.leaf_entry(s, g.phase));
        T scale;
        // The complex scale also folds in the carrier's phase at the snapped start, not at the
        // unsnapped time.
        if constexpr (kComplex<T>) scale = s.complex_scale(start);
        else scale = s.amp;
        return TimedArray<T>{LazyArray<T>::create(scale, samples), start};
    }

    SampleHandle<cfloat> phasor_table(const MixExp& m, size_t count) {
        const auto& key = m.param_key.values();
        return pass_.wc.samples(*lookups_.phasors(m.df, key[0], key[1], count));
    }

    TimedArray<T> phasors(const MixExp& m, double shift) {
        // A real render reaches throw_complex_only here, because phasors only exist as complex
        // samples.
        if constexpr (!kComplex<T>) {
            throw_complex_only(m);
        } else {
            const double t0 = static_cast<double>(pass_.wc.grid_index(m.start() + shift)) * pass_.dt;
            SampleHandle<cfloat> table = phasor_table(m, sample_count(m.duration(), pass_.dt));
            return TimedArray<T>{LazyArray<T>::create(m.first_phase(shift, t0), std::move(table)), t0};
        }
    }

    TimedArray<T> mixed(const EnvMix& mix, double shift) {
        if constexpr (!kComplex<T>) {
            throw_complex_only(mix);
        } else {
            TimedArray<T> a = render(*mix.env, shift);
            // The phasors are taken at the operand's own first sample and
            // length, so both arrays always line up sample for sample.
            const MixExp& m = mix.factor();
            // multiply rejects tables of a different size, so the table is requested at exactly
            // the operand's length.
            a.array->multiply(m.first_phase(shift, a.start), phasor_table(m, a.array->size()));
            return a;
        }
    }

    template <class A>
    TimedArray<T> scaled(const EnvProd<A>& p, double shift) {
        // Only a complex factor in a real render is rejected; a real amplitude may scale a complex
        // render.
        if constexpr (!kComplex<T> && kComplex<A>) {
            throw_complex_product();
        } else {
            TimedArray<T> r = render(*p.env, shift);
            // The scale is changed in place because the returned array is held by this caller
            // alone.
            r.array->scale = mul_value(r.array->scale, p.amp);
            return r;
        }
    }

    TimedArray<T> sum(const EnvSum& s, double shift) {
        const size_t n = s.term_count();
        std::vector<TimedArray<T>> parts;
        parts.reserve(n);
        SumExtent extent;
        for (size_t i = 0; i < n; ++i) {
            EnvHandle term = s.term_node(i);
            parts.push_back(render(*term, shift));
            // extent grows to the union of every term's span on the dt grid.
            extent.add(parts.back().start, parts.back().array->size(), pass_.dt);
        }
        const double t0 = extent.first_sample();
        const size_t count = extent.length(pass_.dt);
        auto out = std::make_shared<SampleVector<T>>(count, T(0));
        for (const TimedArray<T>& r : parts) {
            const size_t len = r.array->size();
            // Clipping against [0, count) gives the part of the term that lands in the buffer;
            // c.from is its offset there.
            const TermClip c = clip_term(term_position(r.start, t0, pass_.dt), len,
                                         static_cast<int64_t>(count), 0, static_cast<int64_t>(count));
            if (c.empty()) continue;
            std::vector<T> v(len);
            r.array->template apply<false>(v.data(), len);
            T* dst = out->data() + c.from;
            for (size_t j = 0; j < c.count(); ++j) dst[j] = v[j] + dst[j];
        }
        // A scale of 1 leaves the summed buffer as it is, which the module reads directly for sum
        // roots.
        return TimedArray<T>{LazyArray<T>::create(T(1), std::move(out)), t0};
    }

    RenderPass pass_;
    CacheLookups<T> lookups_;
};

}  // namespace

template <class T>
TimedArray<T> reference_time_func(const AbstractEnvelope& node, WaveCache& wc, double shift) {
    // Each call builds a fresh renderer and pass, while wc and its cached samples persist across
    // calls.
    return ReferenceRenderer<T>(wc).render(node, shift);
}

// Only float and cfloat are instantiated, matching the real and complex renders the module
// requests.
template TimedArray<float> reference_time_func(const AbstractEnvelope&, WaveCache&, double);
template TimedArray<cfloat> reference_time_func(const AbstractEnvelope&, WaveCache&, double);

}  // namespace wavemint
