#pragma once

namespace wavemint {

// The double nearest to pi and to 2*pi. Models multiply by these rounded
// values in a fixed order; rendered samples depend on that order.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace wavemint
