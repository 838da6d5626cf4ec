/*
 * Builds the carrier and mixing phasor tables in blocks of 256 angles. It hands them out through a
 * map guarded by a mutex and keyed by the frequency's bit pattern and the count, so requests that
 * match share one vector.
 */
#include "core/phasor_tables.h"

#include <cstring>

#include "core/math_constants.h"
#include "core/phasor.h"

namespace wavemint {

void compute_phasor_table(cfloat* out, size_t count, double df, double dt) {
    const double w = df * (-kTwoPi);
    constexpr size_t kBlock = 256;
    double angles[kBlock];
    for (size_t b = 0; b < count; b += kBlock) {
        const size_t m = count - b < kBlock ? count - b : kBlock;
        for (size_t j = 0; j < m; ++j) angles[j] = w * (static_cast<double>(b + j) * dt);
        unit_phasors(angles, out + b, m);
    }
}

SampleHandle<cfloat> PhasorTables::get(double df, size_t count) {
    uint64_t bits;
    // The key uses the raw bits, so 0.0 and -0.0 get separate tables while equal frequencies
    // always match.
    std::memcpy(&bits, &df, sizeof bits);
    const Key key{bits, count};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tables_.find(key);
        if (it != tables_.end()) return it->second;
    }
    // Computed outside the lock; a table computed twice at once is the same.
    auto table = std::make_shared<SampleVector<cfloat>>(count);
    compute_phasor_table(table->data(), count, df, dt_);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tables_.find(key);
    if (it != tables_.end()) return it->second;
    // Once the kKeptSamples budget is spent, the fresh table is still returned but is not stored,
    // so later requests compute their own.
    if (kept_ + count <= kKeptSamples) {
        kept_ += count;
        tables_.emplace(key, table);
    }
    return table;
}

}  // namespace wavemint
