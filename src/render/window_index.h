#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/wave_cache.h"
#include "render/decoded_wave.h"
#include "render/plan.h"
#include "render/render_pass.h"

namespace wavemint {

class EnvSum;

// Windows of sums.
//
// A window of a sum renders only the terms that reach it, into a buffer of
// the window's size, with exactly the samples that cutting the whole
// rendering would give. Every term is still placed and its cache entry made
// the first time, exactly as a whole render would leave the cache, and where
// each term falls is kept as the sum's window index: later windows of the
// same sum plan only the terms that reach them.
//
// An index costs 16 bytes per term of its sum (every term's position and
// length, and the terms in order of position). It is kept by the cache, one
// per sum and kind of rendering (real or complex), for as long as the sum
// has the same terms (a sum only grows, which its term count tells) and is
// alive, and the cache lives. Indexes of sums that are gone are dropped the
// next time an index is kept; beyond kWindowIndexBytes in all, the least
// recently used are dropped too (the one just made always stays), and a
// window of such a sum plans it whole once more.
constexpr size_t kWindowIndexBytes = size_t(256) << 20;

// What a windowed render of a sum asks of the renderer.
template <class T>
class SumPlanner {
public:
    // Every term of `sum` at shift 0, in term order.
    virtual void plan_all(const EnvSum& sum, Plan<T>& plan) = 0;
    // The terms `picks` (indices into the sum's terms, increasing) at shift 0.
    virtual void plan_picked(const EnvSum& sum, const std::vector<uint32_t>& picks,
                             Plan<T>& plan) = 0;
    // Makes the needed terms ready to accumulate.
    virtual void finish(Plan<T>& plan, TermNeeds needs) = 0;

protected:
    ~SumPlanner() = default;
};

// The window [window[0], window[1]) of a sum's rendering.
template <class T>
DecodedWave decode_sum_window(RenderPass& pass, SumPlanner<T>& planner, const EnvSum& sum,
                              const double* window);

}  // namespace wavemint
