#pragma once
#include <unordered_map>
#include <utility>

#include "core/envelope.h"

namespace wavemint {

class EnvSum;

// start() and end() of envelopes whose sums are reached on many paths. A sum
// scans its terms at every call (so a growing sum reports its new bounds at
// once); within one computation each nested sum is scanned once, however many
// paths reach it, so the cost grows with the distinct nodes, not the paths.
class BoundsMemo {
public:
    // (start(), end()) of n, with the values the nodes' own start and end give.
    std::pair<double, double> of(const AbstractEnvelope& n);
    std::pair<double, double> of_sum(const EnvSum& sum);

private:
    std::unordered_map<const EnvSum*, std::pair<double, double>> sums_;
};

// (start(), end()) of a sum: the smallest term start (the first such term
// in term order), the largest term end; (0, 0) for an empty sum.
std::pair<double, double> bounds_of(const EnvSum& sum);

}  // namespace wavemint
