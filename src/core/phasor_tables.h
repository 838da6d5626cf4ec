#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/complex_math.h"
#include "core/hashing.h"
#include "core/sample_vector.h"

namespace wavemint {

// The phasors exp(i * (-2*pi*df) * (j*dt)) for j in [0, count), each part
// rounded to float32: the carrier of a DRAG pulse from its sample 0, and the
// samples of a mix's phasor table (the same numbers, computed the same way).
void compute_phasor_table(cfloat* out, size_t count, double df, double dt);

// Those tables at one step dt, computed once for each frequency (bit for
// bit) and count and shared: a sweep of distinct pulses at one carrier and
// mix frequency computes one table per pulse length, not two per pulse.
// Safe to use from several threads. Tables are kept up to a total of
// kKeptSamples samples; beyond that each request computes a fresh one.
class PhasorTables {
public:
    explicit PhasorTables(double dt) : dt_(dt) {}
    SampleHandle<cfloat> get(double df, size_t count);

    static constexpr size_t kKeptSamples = size_t(1) << 20;

private:
    struct Key {
        uint64_t df_bits;
        size_t count;
        bool operator==(const Key& o) const { return df_bits == o.df_bits && count == o.count; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return static_cast<size_t>(hash_words(k.df_bits, k.count));
        }
    };

    const double dt_;
    std::mutex mutex_;
    std::unordered_map<Key, SampleHandle<cfloat>, KeyHash> tables_;
    size_t kept_ = 0;
};

}  // namespace wavemint
