#pragma once
#include <cstdint>
#include <vector>

#include "algebra/run.h"
#include "render/cache_lookup.h"
#include "render/plan.h"
#include "render/render_pass.h"

namespace wavemint {

// Planning the terms of a run (algebra/run.h) whose base is a shape, column
// by column over many terms at once instead of node by node.
//
// plan_run places the terms (all, or the terms `picks` of the run, in
// increasing order) at the shift above the run: their grid positions and
// the cache entries they use, in term order, appended to the plan. Their
// scales (carrier and mix phases, amplitudes) follow in scale_run, for the
// terms a render needs: a window needs few of them.
template <class T>
void plan_run(RenderPass& pass, CacheLookups<T>& lookups, Plan<T>& plan, const Run& run,
              double shift, const std::vector<uint32_t>* picks);

template <class T>
void scale_run(RenderPass& pass, Plan<T>& plan, const RunScales& r, TermNeeds needs);

}  // namespace wavemint
