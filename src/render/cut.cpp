#include "render/cut.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/quantum.h"
#include "core/wave_cache.h"

namespace wavemint {

namespace {

// Sample counts derived from times must be whole, finite and allocatable.
size_t step_count(double x) {
    const long long n = checked_llround(x, "Decode window");
    return n < 0 ? 0 : static_cast<size_t>(n);
}

}  // namespace

CutPlan plan_cut(double t0, size_t n, double start, double end, const WaveCache& wc) {
    if (!std::isfinite(start) || !std::isfinite(end))
        throw std::runtime_error("Input start and end must be finite numbers.");
    const double res = wc.resolution();
    const double units = static_cast<double>(wc.resolution_units());
    if (n == 0) throw std::runtime_error("Cannot cut an empty rendering to a time window.");

    const double s = std::round(start / TIME_QUANTUM) / units * res;
    const double t_last = t0 + static_cast<double>(n - 1) * res;

    // Front edge: zeros inserted before the first sample, or samples removed.
    int64_t offset;
    size_t length;
    if (t0 > s) {
        const size_t pad = step_count((t0 - s) / res);
        offset = -static_cast<int64_t>(pad);
        length = n + pad;
    } else if (s > t_last) {
        throw std::runtime_error("Input start > env.end()!");
    } else {
        const size_t drop = std::min(step_count((s - t0) / res), n);
        offset = static_cast<int64_t>(drop);
        length = n - drop;
    }

    // Back edge, measured from the last sample as it was before the front edit.
    const double m = res * (std::round(end / TIME_QUANTUM) / units - 1.0);
    if (m > t_last) {
        length += step_count((m - t_last) / res);
    } else if (t0 > m) {
        throw std::runtime_error("Input end < env.start()!");
    } else {
        const size_t k = step_count((t_last - m) / res);
        // A window that ends before it starts would remove more than remains.
        if (k > length)
            throw std::runtime_error("Input end < start: the decode window is negative.");
        length -= k;
    }
    return CutPlan{s, offset, length};
}

}  // namespace wavemint
