#include "render/run_plan.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

#include "algebra/env_mix.h"
#include "core/phasor.h"
#include "core/placement.h"
#include "core/quantum.h"

namespace wavemint {

namespace {

// The last few sources a run's terms took, by grid phase and mix lengths:
// a train's starts fall on a handful of grid phases, so most terms find
// their source here without a lookup; a miss costs only the lookup.
class RecentSources {
public:
    // Grid phases remembered: more than a train built on a few fractional
    // offsets uses.
    static constexpr size_t kSlots = 8;
    // Mix levels a remembered source may have (mix builds one per call; no
    // train has more than a few): terms with more are looked up each time.
    static constexpr size_t kMixes = 4;

    bool find(int64_t phase, const int64_t* keys, size_t mixes, uint32_t& index) const {
        if (mixes > kMixes) return false;
        for (size_t i = 0; i < used_; ++i) {
            const Slot& s = slot_[i];
            if (s.phase != phase) continue;
            size_t m = 0;
            while (m < mixes && s.keys[m] == keys[m]) ++m;
            if (m < mixes) continue;
            index = s.index;
            return true;
        }
        return false;
    }
    void add(int64_t phase, const int64_t* keys, size_t mixes, uint32_t index) {
        if (mixes > kMixes) return;
        Slot& s = slot_[next_];
        s.phase = phase;
        for (size_t m = 0; m < mixes; ++m) s.keys[m] = keys[m];
        s.index = index;
        next_ = (next_ + 1) % kSlots;
        if (used_ < kSlots) ++used_;
    }

private:
    struct Slot {
        int64_t phase;
        int64_t keys[kMixes];
        uint32_t index;
    };
    Slot slot_[kSlots];
    size_t used_ = 0, next_ = 0;
};

// The first term of a run that could not be placed, of those that several
// threads place at once, and its error.
struct FirstFailure {
    std::mutex mutex;
    size_t term = std::numeric_limits<size_t>::max();
    std::exception_ptr error;

    void add(size_t t, std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (t < term) {
            term = t;
            error = std::move(e);
        }
    }
};

// Places the terms of one run, chunk by chunk: first what each term
// computes on its own, in parallel (its grid position and phase, and the
// lengths that key its mixes' tables), then its source in term order. A
// term whose time is out of range stops the run there; the terms before it
// still take their cache entries, as they would one by one.
template <class T>
class RunPlacer {
public:
    RunPlacer(RenderPass& pass, CacheLookups<T>& lookups, Plan<T>& plan, const Run& run,
              double shift, const std::vector<uint32_t>* picks)
        : pass_(pass), lookups_(lookups), plan_(plan), run_(run), shift_(shift), picks_(picks),
          shape_(static_cast<const Shape&>(*run.base())), levels_(run.level_views()),
          count_(picks ? picks->size() : run.size()), first_(plan.terms.size()),
          base_start_(shape_.start()), base_end_(shape_.end()), name_(shape_.name()) {}

    void place_all() {
        check_levels();
        plan_.terms.resize(first_ + count_);
        terms_ = plan_.terms.data() + first_;
        phases_.resize(std::min(count_, kChunk));
        lengths_.resize(kComplex<T> ? std::min(count_, kChunk) * mixes_ : 0);
        for (size_t c0 = 0; c0 < count_; c0 += kChunk) place_chunk(c0, std::min(count_, c0 + kChunk));
        pass_.work.nodes_visited += count_ * (levels_.size() + 1);
        RunScales r{&run_, shift_, first_, {}};
        if (picks_) r.picks = *picks_;
        plan_.runs.push_back(std::move(r));
    }

private:
    // Terms per chunk, so that the per-term scratch (grid phases, mix
    // lengths) stays small.
    static constexpr size_t kChunk = size_t(1) << 16;

    // Counts the mix levels; a real render refuses what only renders complex.
    void check_levels() {
        for (const LevelView& l : levels_) {
            if constexpr (!kComplex<T>) {
                if (l.kind == LevelKind::ComplexProduct) throw_complex_product();
                if (l.kind == LevelKind::Mix) throw_complex_only(*run_.term_node(0));
            }
            mixes_ += l.kind == LevelKind::Mix;
        }
    }

    void place_chunk(size_t c0, size_t c1) {
        FirstFailure failure;
        pass_.for_ranges(c1 - c0, pass_.limits.term_grain,
                         [&](size_t lo, size_t hi) { place_range(c0, lo, hi, failure); });
        const size_t stop = std::min(c1, failure.term);
        take_sources(c0, stop);
        if (failure.error) {
            plan_.terms.resize(first_ + stop);
            std::rethrow_exception(failure.error);
        }
        if (c1 < count_) poll_interrupt();
    }

    // Terms [lo, hi) of the chunk from c0, column by column: the shift at
    // the base (the shift levels added as the nodes pass them down), then
    // the grid position, then each mix's operand span.
    void place_range(size_t c0, size_t lo, size_t hi, FirstFailure& failure) {
        const size_t m = hi - lo, at = c0 + lo;
        const uint32_t* js = picks_ ? picks_->data() + at : nullptr;
        std::vector<double> s(m, shift_), d(m * levels_.size());
        levels_downward(levels_.size(), [&](size_t k) {
            if (levels_[k].kind != LevelKind::Shift) return;
            double* dk = d.data() + k * m;
            levels_[k].gather_shifts(js, at, m, dk);
            for (size_t i = 0; i < m; ++i) s[i] = s[i] + dk[i];
        });
        const size_t placed = place_on_grid(at, lo, s, failure);
        if constexpr (kComplex<T>) {
            if (mixes_) mix_lengths(lo, placed, m, d);
        }
    }

    // Grid positions of the range's terms up to the first that cannot be
    // placed; returns how many were placed.
    size_t place_on_grid(size_t at, size_t lo, const std::vector<double>& s, FirstFailure& failure) {
        for (size_t i = 0; i < s.size(); ++i) {
            WaveCache::GridPoint g;
            try {
                g = pass_.wc.grid_point(base_start_ + s[i]);
            } catch (...) {
                failure.add(at + i, std::current_exception());
                return i;
            }
            Placed<T>& t = terms_[at + i];
            t.start = static_cast<double>(g.index) * pass_.dt;
            t.scale = T(1);
            phases_[lo + i] = g.phase;
        }
        return s.size();
    }

    // The lengths that key the mixes' tables of the first `count` terms of
    // a range of m: every mix level's MixExp spans its operand, whose start
    // and end add the shifts below it upward. d holds the shift columns.
    void mix_lengths(size_t lo, size_t count, size_t m, const std::vector<double>& d) {
        std::vector<double> from(count, base_start_), to(count, base_end_);
        size_t mix = 0;
        levels_upward(levels_.size(), [&](size_t k) {
            if (levels_[k].kind == LevelKind::Shift) {
                const double* dk = d.data() + k * m;
                for (size_t i = 0; i < count; ++i) {
                    from[i] = from[i] + dk[i];
                    to[i] = to[i] + dk[i];
                }
            } else if (levels_[k].kind == LevelKind::Mix) {
                for (size_t i = 0; i < count; ++i)
                    lengths_[(lo + i) * mixes_ + mix] = mix_length_key(from[i], to[i]);
                ++mix;
            }
        });
    }

    // The sources of terms [c0, stop), in term order: a term takes the
    // source of a recent term on the same grid phase with the same mix
    // lengths, or looks its entries up (reserving them) in the order the
    // nodes' time functions would.
    void take_sources(size_t c0, size_t stop) {
        for (size_t i = c0; i < stop; ++i) {
            const int64_t* keys = kComplex<T> && mixes_ ? lengths_.data() + (i - c0) * mixes_ : nullptr;
            const int64_t phase = phases_[i - c0];
            uint32_t index;
            if (!recent_.find(phase, keys, mixes_, index)) {
                index = new_source(phase, keys);
                recent_.add(phase, keys, mixes_, index);
            }
            terms_[i].source = index;
        }
    }

    uint32_t new_source(int64_t phase, const int64_t* keys) {
        Source<T> src = lookups_.leaf_source(shape_, phase, plan_, &name_);
        if constexpr (kComplex<T>) {
            size_t m = 0;
            for (const LevelView& l : levels_)
                if (l.kind == LevelKind::Mix) lookups_.add_mix_table(l.df, l.df_key, keys[m++], src, plan_);
        }
        plan_.sources.push_back(src);
        return static_cast<uint32_t>(plan_.sources.size() - 1);
    }

    RenderPass& pass_;
    CacheLookups<T>& lookups_;
    Plan<T>& plan_;
    const Run& run_;
    const double shift_;
    const std::vector<uint32_t>* picks_;
    const Shape& shape_;
    const std::vector<LevelView> levels_;
    const size_t count_, first_;
    const double base_start_, base_end_;
    const std::string name_;
    size_t mixes_ = 0;
    Placed<T>* terms_ = nullptr;
    RecentSources recent_;
    std::vector<int64_t> phases_, lengths_;  // of the chunk's terms
};

// The scales of a run's planned terms that are needed: the carrier phase of
// the pulse at its first sample, then level by level upward the amplitudes
// and the phases of the mixes, as the nodes multiply them. Column by column
// over ranges of terms: the angles' phasors are taken in batches.
template <class T>
class RunScaler {
public:
    RunScaler(Plan<T>& plan, const RunScales& r, TermNeeds needs)
        : plan_(plan), r_(r), needs_(needs), shape_(static_cast<const Shape&>(*r.run->base())),
          levels_(r.run->level_views()),
          picks_(r.picks.empty() ? nullptr : r.picks.data()) {}

    size_t count() const { return picks_ ? r_.picks.size() : r_.run->size(); }

    // Scales the needed terms among the run's planned terms [lo, hi).
    void scale_range(size_t lo, size_t hi) const {
        Rows rows = select(lo, hi);
        if (rows.m == 0) return;
        Placed<T>* block = plan_.terms.data() + r_.first;
        auto row = [&](size_t i) -> Placed<T>& {
            return rows.rows.empty() ? block[lo + i] : block[rows.rows[i]];
        };
        std::vector<double> start(rows.m);
        for (size_t i = 0; i < rows.m; ++i) start[i] = row(i).start;
        std::vector<T> scale(rows.m);
        if constexpr (kComplex<T>) complex_scales(rows, start, scale);
        else real_scales(rows, scale);
        for (size_t i = 0; i < rows.m; ++i) row(i).scale = scale[i];
    }

private:
    // The rows of a range to scale: with every term needed, the range itself
    // (run terms js[i], or jfirst + i with js null); else the needed ones,
    // rows[i] in the plan's block of the run and run term js[i].
    struct Rows {
        std::vector<uint32_t> rows, picked;
        const uint32_t* js = nullptr;
        size_t jfirst = 0, m = 0;
    };

    Rows select(size_t lo, size_t hi) const {
        Rows out;
        if (needs_.all()) {
            out.m = hi - lo;
            out.js = picks_ ? picks_ + lo : nullptr;
            out.jfirst = lo;
            return out;
        }
        for (size_t i = lo; i < hi; ++i) {
            if (!needs_(r_.first + i)) continue;
            out.rows.push_back(static_cast<uint32_t>(i));
            out.picked.push_back(static_cast<uint32_t>(picks_ ? picks_[i] : i));
        }
        out.m = out.rows.size();
        out.js = out.picked.data();
        return out;
    }

    void real_scales(const Rows& rows, std::vector<float>& scale) const {
        const size_t m = rows.m;
        std::fill(scale.begin(), scale.end(), shape_.amp);
        std::vector<float> a(m);
        levels_upward(levels_.size(), [&](size_t k) {
            if (levels_[k].kind != LevelKind::RealProduct) return;
            levels_[k].gather_real(rows.js, rows.jfirst, m, a.data());
            for (size_t i = 0; i < m; ++i) scale[i] = mul_value(scale[i], a[i]);
        });
    }

    void complex_scales(const Rows& rows, const std::vector<double>& start,
                        std::vector<cfloat>& scale) const {
        const size_t m = rows.m;
        std::fill(scale.begin(), scale.end(), cfloat(shape_.amp, 0.0f));
        std::vector<double> angle(m);
        std::vector<cfloat> phasor(m);
        if (const Shape::Carrier* carrier = shape_.carrier()) {
            for (size_t i = 0; i < m; ++i) angle[i] = Shape::carrier_angle(*carrier, start[i]);
            unit_phasors(angle.data(), phasor.data(), m);
            for (size_t i = 0; i < m; ++i) scale[i] = cmul(phasor[i], scale[i]);
        }
        const std::vector<std::vector<double>> above = shifts_above_mixes(rows);
        std::vector<float> real(m);
        std::vector<cfloat> cplx(m);
        levels_upward(levels_.size(), [&](size_t k) {
            const LevelView& l = levels_[k];
            switch (l.kind) {
                case LevelKind::Shift: break;
                case LevelKind::RealProduct:
                    l.gather_real(rows.js, rows.jfirst, m, real.data());
                    for (size_t i = 0; i < m; ++i) scale[i] = mul_value(scale[i], real[i]);
                    break;
                case LevelKind::ComplexProduct:
                    l.gather_complex(rows.js, rows.jfirst, m, cplx.data());
                    for (size_t i = 0; i < m; ++i) scale[i] = mul_value(scale[i], cplx[i]);
                    break;
                case LevelKind::Mix:
                    for (size_t i = 0; i < m; ++i)
                        angle[i] = mix_angle(l.df, l.phase, l.dynamical, above[k][i], start[i]);
                    unit_phasors(angle.data(), phasor.data(), m);
                    for (size_t i = 0; i < m; ++i) scale[i] = cmul(scale[i], phasor[i]);
                    break;
            }
        });
    }

    // The shift passed to every mix level (its phase may follow its pulse),
    // the shift levels above it added from the top down.
    std::vector<std::vector<double>> shifts_above_mixes(const Rows& rows) const {
        const size_t m = rows.m;
        std::vector<std::vector<double>> above(levels_.size());
        std::vector<double> s(m, r_.shift), d(m);
        levels_downward(levels_.size(), [&](size_t k) {
            if (levels_[k].kind == LevelKind::Mix) above[k] = s;
            if (levels_[k].kind != LevelKind::Shift) return;
            levels_[k].gather_shifts(rows.js, rows.jfirst, m, d.data());
            for (size_t i = 0; i < m; ++i) s[i] = s[i] + d[i];
        });
        return above;
    }

    Plan<T>& plan_;
    const RunScales& r_;
    const TermNeeds needs_;
    const Shape& shape_;
    const std::vector<LevelView> levels_;
    const uint32_t* picks_;
};

}  // namespace

template <class T>
void plan_run(RenderPass& pass, CacheLookups<T>& lookups, Plan<T>& plan, const Run& run,
              double shift, const std::vector<uint32_t>* picks) {
    RunPlacer<T>(pass, lookups, plan, run, shift, picks).place_all();
}

template <class T>
void scale_run(RenderPass& pass, Plan<T>& plan, const RunScales& r, TermNeeds needs) {
    const RunScaler<T> scaler(plan, r, needs);
    pass.for_ranges(scaler.count(), pass.limits.term_grain,
                    [&](size_t lo, size_t hi) { scaler.scale_range(lo, hi); });
}

template void plan_run(RenderPass&, CacheLookups<float>&, Plan<float>&, const Run&, double,
                       const std::vector<uint32_t>*);
template void plan_run(RenderPass&, CacheLookups<cfloat>&, Plan<cfloat>&, const Run&, double,
                       const std::vector<uint32_t>*);
template void scale_run(RenderPass&, Plan<float>&, const RunScales&, TermNeeds);
template void scale_run(RenderPass&, Plan<cfloat>&, const RunScales&, TermNeeds);

}  // namespace wavemint
