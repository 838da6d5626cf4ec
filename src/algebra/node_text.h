#pragma once
#include <string>

#include "core/envelope.h"

namespace wavemint {

// The repr of an envelope (its name()): a composite names its operand, a sum
// its terms in order, e.g. "EnvSum(Gaussian, EnvProd(EnvShift(Rect)))". Built
// without recursing once per level, so graphs as deep as the module builds or
// reads print on any thread's stack. A node reached on several paths is
// printed on each, as the text nests: the text grows with the tree the graph
// unfolds into (bounded for read graphs by the reader's limit on it).
std::string node_name(const AbstractEnvelope& n);

}  // namespace wavemint
