#pragma once
#include <memory>
#include <vector>

#include "core/complex_math.h"

namespace wavemint {

// Samples as the cache stores them and renders return them: float32 or
// complex64, in a vector shared by handle. A vector stored in a WaveCache is
// never written once stored.
template <class T>
using SampleVector = std::vector<T>;
template <class T>
using SampleHandle = std::shared_ptr<SampleVector<T>>;

}  // namespace wavemint
