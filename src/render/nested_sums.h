#pragma once
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "algebra/env_sum.h"
#include "render/plan.h"
#include "render/render_pass.h"
#include "render/shift_interval.h"

namespace wavemint {

// What renders a nested sum for the memo below: the renderer of the plan.
template <class T>
class NestedRenderer {
public:
    // `sum` rendered at `shift` (the shift accumulated above it) into
    // samples of its own.
    virtual NestedRendering<T> render_nested(const EnvSum& sum, double shift) = 0;

protected:
    ~NestedRenderer() = default;
};

// The renderings of the sums under terms' chains, for one render.
//
// A sum reached again at a shift that places all its leaves alike is not
// rendered again (see render/shift_interval.h): every leaf on the same
// quantum, every mix that follows its pulse with the same phase, every
// nested sum inside its own such interval. So a sum shared by many paths is
// rendered once per distinct placement, not once per path.
template <class T>
class NestedSums {
public:
    NestedSums(RenderPass& pass, NestedRenderer<T>& renderer) : pass_(pass), renderer_(renderer) {}

    NestedRendering<T> rendering(const EnvSum& sum, double shift);

private:
    struct Memo {
        double shift;
        NestedRendering<T> rendering;
        bool has_interval;
        ShiftInterval interval;
    };

    const Memo* reuse(const EnvSum& sum, double shift);
    const Memo& with_interval(const EnvSum& sum, size_t i);
    ShiftInterval sum_interval(const EnvSum& sum, double shift);
    ShiftInterval term_interval(const AbstractEnvelope& top, double shift);
    size_t memo_index(const EnvSum& sum, double shift);

    RenderPass& pass_;
    NestedRenderer<T>& renderer_;
    std::unordered_map<const EnvSum*, std::vector<Memo>> memo_;
};

extern template class NestedSums<float>;
extern template class NestedSums<cfloat>;

}  // namespace wavemint
