#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algebra/env_mix.h"
#include "algebra/env_sum.h"
#include "core/envelope.h"
#include "core/shape.h"
#include "render/cache_lookup.h"
#include "render/decoded_wave.h"
#include "render/nested_sums.h"
#include "render/plan.h"
#include "render/render_pass.h"
#include "render/window_index.h"

namespace wavemint {

// The one way decoding renders: a plan of plain terms (render/plan.h), then
// accumulation (render/accumulate.h), then the cut to a window
// (render/cut.h); windows of sums through their index
// (render/window_index.h).
//
// Planning walks each term down its chain of shifts, products and mixes to
// a leaf or a nested sum, as the nodes' time functions would, and back up.
// Terms of the common forms (a shape, shifted, mixed) are recognised at
// once; runs of column-held terms are planned column by column
// (render/run_plan.h); nested sums are rendered once per placement
// (render/nested_sums.h). Cache entries missing on the way are made in term
// order, as the time functions would make them, and computed before
// anything is accumulated.
template <class T>
class Renderer final : public SumPlanner<T>, public NestedRenderer<T> {
public:
    // With `samples` false the renderer only plans (for a report of what a
    // render would do): no entry is computed and nested sums give their
    // place, length and entries but no samples.
    explicit Renderer(RenderPass& pass, bool samples = true);

    DecodedWave render(const AbstractEnvelope& root, const double* window);

    // Planning, at a shift given at the top (0 for a root).
    void plan_node(const AbstractEnvelope& top, double shift, Plan<T>& plan);
    void plan_sum(const EnvSum& sum, double shift, Plan<T>& plan);
    void plan_all(const EnvSum& sum, Plan<T>& plan) override { plan_sum(sum, 0.0, plan); }
    void plan_picked(const EnvSum& sum, const std::vector<uint32_t>& picks, Plan<T>& plan) override;
    void finish(Plan<T>& plan, TermNeeds needs) override;
    NestedRendering<T> render_nested(const EnvSum& sum, double shift) override;

private:
    // A shape placed on the grid at a shift: its first sample, grid phase
    // and scale.
    struct GridPlace {
        double start;
        int64_t phase;
        T scale;
    };
    // A term of the common forms: a shape, possibly shifted, possibly mixed
    // above that (mixes in complex renders only), placed at its shift.
    struct CommonTerm {
        const Shape* shape = nullptr;  // null: not of those forms
        const EnvMix* mix = nullptr;
        bool shifted = false;  // a shift between the mix (or the top) and the shape
        GridPlace place{};
    };
    // A node of a term's chain, and the shift accumulated above it.
    struct Step {
        const AbstractEnvelope* node;
        double shift;
    };

    DecodedWave render_single(const AbstractEnvelope& root, const double* window);
    DecodedWave render_sum(const EnvSum& sum);
    void plan_segment(const TermSegment& seg, double shift, Plan<T>& plan,
                      const std::vector<uint32_t>* picks);
    void plan_nodes(const EnvSum& sum, size_t i, size_t j, double shift, Plan<T>& plan);
    void plan_node_chunk(const EnvSum& sum, size_t c0, size_t c1, double shift, Plan<T>& plan,
                         std::vector<CommonTerm>& batch);
    CommonTerm common_term(const AbstractEnvelope& top, double shift) const;
    GridPlace place_on_grid(const Shape& shape, double shift) const;
    void add_common(const CommonTerm& c, Plan<T>& plan);
    void walk_down(const AbstractEnvelope& top, double shift, std::vector<Step>& steps,
                   Placed<T>& t, Source<T>& src, Plan<T>& plan,
                   std::shared_ptr<const EntryUses>& nested_uses);
    void walk_up(const std::vector<Step>& steps, Placed<T>& t, Source<T>& src, Plan<T>& plan);
    std::shared_ptr<const EntryUses> place_nested(const EnvSum& sum, double shift, Placed<T>& t,
                                                  Source<T>& src);
    void place_phasors(const MixExp& m, double shift, Placed<T>& t, Source<T>& src,
                       Plan<T>& plan);
    void add_placed(Placed<T>& t, const Source<T>& src, Plan<T>& plan);
    void compute_needed(Plan<T>& plan, TermNeeds needs);

    RenderPass& pass_;
    const bool samples_;
    CacheLookups<T> lookups_;
    NestedSums<T> nested_;
    // The source of the last term that used each plain entry (no factors),
    // which later terms with that entry share.
    struct EntryHash {
        size_t operator()(const CacheEntry<T>* e) const noexcept {
            return static_cast<size_t>(hash_words(reinterpret_cast<uintptr_t>(e)));
        }
    };
    LookupMemo<const CacheEntry<T>*, uint32_t, EntryHash> plain_sources_;
    // One chain per nesting depth, each kept in place while deeper ones are added.
    std::vector<std::unique_ptr<std::vector<Step>>> chains_;
    size_t depth_ = 0;
};

extern template class Renderer<float>;
extern template class Renderer<cfloat>;

// The samples of root on the grid of wc, whole (window null) or the window
// [window[0], window[1]).
DecodedWave render_decode(const AbstractEnvelope& root, WaveCache& wc, const double* window,
                          const ParallelLimits& limits);

}  // namespace wavemint
