/*
 * Renders an envelope through its real or complex time function and, for the windowed form, cuts
 * or zero-pads the samples to a time window on the cache's grid. decode picks the time function by
 * is_complex and keeps the rendering's start time. The windowed decode passes that result through
 * cut, which pads or trims the front, then the back, and returns the new start time.
 */
#include "core/decode.h"

#include <cmath>
#include <stdexcept>

#include "core/quantum.h"
#include "core/wave_cache.h"

namespace wavemint {

namespace {

template <class T>
SampleHandle<T> final_samples(const AbstractEnvelope& env, const TimedArray<T>& r) {
    // A sum's rendering is a fresh vector with scale 1 and no factors.
    if (env.type_code == kEnvSum) return r.array->data;
    return r.array->evaluate();
}

// Sample counts derived from times must be whole, finite and allocatable.
size_t step_count(double x) {
    // A negative count becomes 0, so a side that needs no padding or trimming is left alone.
    const long long n = checked_llround(x, "Decode window");
    return n < 0 ? 0 : static_cast<size_t>(n);
}

template <class T>
double cut(double t0, std::vector<T>& samples, double start, double end, const WaveCache& wc) {
    if (!std::isfinite(start) || !std::isfinite(end))
        throw std::runtime_error("Input start and end must be finite numbers.");
    const double res = wc.resolution();
    const double units = static_cast<double>(wc.resolution_units());
    const size_t n = samples.size();
    if (n == 0) throw std::runtime_error("Cannot cut an empty rendering to a time window.");

    // Window bounds are rounded to whole quanta, then turned into grid steps. With units 1 and res
    // 1e-5, end 0.0001 is 10 steps, so m = 9e-5: the last sample inside the half-open window.
    const double s = std::round(start / TIME_QUANTUM) / units * res;
    const double t_last = t0 + static_cast<double>(n - 1) * res;
    const double m = res * (std::round(end / TIME_QUANTUM) / units - 1.0);

    // When the rendering starts after the window, (t0 - s) / res zeros are prepended so that
    // element 0 lies at s.
    if (t0 > s) {
        // A window that also ends before the rendering is refused before its
        // front is padded: the padding grows with the distance to the window.
        if (t0 > m) throw std::runtime_error("Input end < env.start()!");
        samples.insert(samples.begin(), step_count((t0 - s) / res), T(0));
    } else if (s > t_last) {
        throw std::runtime_error("Input start > env.end()!");
    } else {
        const size_t k = step_count((s - t0) / res);
        // The min keeps the erase within the vector.
        samples.erase(samples.begin(), samples.begin() + std::min(k, samples.size()));
    }

    // The back mirrors the front: zeros are appended up to m, or samples after m are dropped.
    if (m > t_last) {
        samples.insert(samples.end(), step_count((m - t_last) / res), T(0));
    } else if (t0 > m) {
        throw std::runtime_error("Input end < env.start()!");
    } else {
        const size_t k = step_count((t_last - m) / res);
        // A window that ends before it starts would remove more than remains.
        if (k > samples.size())
            throw std::runtime_error("Input end < start: the decode window is negative.");
        samples.erase(samples.end() - static_cast<std::ptrdiff_t>(k), samples.end());
    }
    // After both steps, element 0 of `samples` lies at s.
    return s;
}

}  // namespace

double cut_to_range(double t0, std::vector<float>& samples, double start, double end,
                    const WaveCache& wc) {
    return cut(t0, samples, start, end, wc);
}

double cut_to_range(double t0, std::vector<cfloat>& samples, double start, double end,
                    const WaveCache& wc) {
    return cut(t0, samples, start, end, wc);
}

DecodedWave decode(AbstractEnvelope& env, WaveCache& wc) {
    DecodedWave out;
    out.is_complex = env.is_complex();
    if (out.is_complex) {
        auto r = env.complex_time_func(wc, 0.0);
        out.complex_samples = final_samples(env, r);
        out.start_time = r.start;
    } else {
        auto r = env.real_time_func(wc, 0.0);
        out.real_samples = final_samples(env, r);
        out.start_time = r.start;
    }
    return out;
}

DecodedWave decode(AbstractEnvelope& env, WaveCache& wc, double start, double end) {
    DecodedWave out = decode(env, wc);
    if (out.is_complex)
        out.start_time = cut_to_range(out.start_time, *out.complex_samples, start, end, wc);
    else
        out.start_time = cut_to_range(out.start_time, *out.real_samples, start, end, wc);
    return out;
}

}  // namespace wavemint
