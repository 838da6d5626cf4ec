#pragma once
#include <vector>

#include "core/envelope.h"

namespace wavemint {

// Distributes the terms of a sum (or env itself) over the blocks
// [starts[i], ends[i]]; no envelope is cut. Empty blocks get a silent Rect;
// with a complex env every block is made complex.
std::vector<EnvHandle> split_blocks(const EnvHandle& env, const std::vector<double>& starts,
                                    const std::vector<double>& ends);

}  // namespace wavemint
