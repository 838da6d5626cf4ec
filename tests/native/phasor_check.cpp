// Checks that the fast unit_phasor gives the bits of the C library's cos and
// sin rounded to float32, on random angles over the whole range the module
// meets (carrier and mix phases of pulses up to times of ~1e9, and angles so
// small that cos rounds to 1) and on angles
// next to multiples of pi/4, where values sit close to rounding boundaries.
// Prints the number of angles checked and exits non-zero on a difference.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/phasor.h"

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 2000000;
    std::mt19937_64 rng(20261215);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    long checked = 0, bad = 0;
    std::vector<double> all;
    auto report = [&](const char* how, double theta, wavemint::cfloat a, wavemint::cfloat b) {
        if (std::memcmp(&a, &b, sizeof a) != 0 && ++bad <= 10)
            std::printf("DIFFERENT (%s) theta=%.17g fast=(%.9g, %.9g) libm=(%.9g, %.9g)\n", how,
                        theta, a.real(), a.imag(), b.real(), b.imag());
    };
    auto check = [&](double theta) {
        ++checked;
        report("one", theta, wavemint::unit_phasor(theta), wavemint::libm_unit_phasor(theta));
        all.push_back(theta);
    };
    for (long i = 0; i < count; ++i) {
        // Magnitudes from 1e-12 to 1e9, both signs.
        const double mag = std::pow(10.0, -12.0 + 21.0 * unit(rng));
        check(unit(rng) < 0.5 ? -mag : mag);
        // Right next to k * pi/4, where cos and sin are near 0, +-1 or +-sqrt(1/2).
        const double k = std::floor(unit(rng) * 1.4e8) - 7e7;
        double t = k * 0.78539816339744830962;
        for (int step = 0; step < 3; ++step) {
            check(t);
            t = std::nextafter(t, step % 2 ? -INFINITY : INFINITY);
        }
    }
    const double specials[] = {0.0, -0.0, 0x1p-27, -0x1p-27, 0x1.fffffffffffffp-28, -0x1p-28,
                               1e-300, -1e-300, 4.9e-324, 0x1p-26, 1e-9, -1e-8, HUGE_VAL, -HUGE_VAL, std::nan(""), 1e300, -1e300, 1647098.9, 1647099.0, 52699999.9, 52700000.0, -52700000.0};
    for (double special : specials)
        check(special);
    // The same angles through the batched form.
    std::vector<wavemint::cfloat> batch(all.size());
    wavemint::unit_phasors(all.data(), batch.data(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        report("batch", all[i], batch[i], wavemint::libm_unit_phasor(all[i]));
    // Speed, for information: the fast path against the library.
    volatile float sink = 0;
    auto time = [&](auto f) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000000; ++i) sink = sink + f(i * 0.37 - 123456.0).real();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double fast = time([](double x) { return wavemint::unit_phasor(x); });
    const double libm = time([](double x) { return wavemint::libm_unit_phasor(x); });
    std::vector<double> angles(1000000);
    for (size_t i = 0; i < angles.size(); ++i) angles[i] = static_cast<double>(i) * 0.37 - 123456.0;
    std::vector<wavemint::cfloat> out(angles.size());
    const auto t0 = std::chrono::steady_clock::now();
    wavemint::unit_phasors(angles.data(), out.data(), angles.size());
    const double batched =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%ld angles checked, %ld different; per phasor %.1f ns one by one, %.1f ns batched, "
                "%.1f ns libm\n",
                checked, bad, fast * 1e3, batched * 1e3, libm * 1e3);
    return bad ? 1 : 0;
}
