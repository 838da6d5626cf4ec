#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/complex_math.h"
#include "core/env_feature.h"
#include "core/envelope.h"
#include "core/sample_vector.h"
#include "core/phasor_tables.h"
#include "core/quantum.h"

namespace wavemint {

class Shape;

// A stored rendering. Its sample count and what its samples are computed
// from are fixed by the first rendering of its key (the first one wins, for
// every key within a quantum of it); the samples themselves are computed by
// then, or, when that rendering needed only its place (a decode window
// elsewhere), when first used. Either way they are the same samples.
template <class T>
struct CacheEntry {
    size_t count = 0;
    SampleHandle<T> samples;  // once computed
    // Until computed: the shape whose model gives them at the grid phase
    // `offset`, or (no shape) the mixing phasors of frequency df.
    std::shared_ptr<const Shape> shape;
    double offset = 0.0;
    double df = 0.0;
};

template <class T>
using SampleTable = std::unordered_map<EnvFeature, CacheEntry<T>, EnvFeature::Hash>;
template <class T>
using PhaseMap = std::unordered_map<int64_t, std::shared_ptr<SampleTable<T>>>;
template <class T>
using NameMap = std::unordered_map<std::string, PhaseMap<T>>;

// What renderers keep with a cache for later renders with it (the window
// indexes of sums), dropped with the cache.
struct CacheAttachment {
    virtual ~CacheAttachment() = default;
};

class WaveCache {
public:
    explicit WaveCache(double resolution);

    double resolution() const { return resolution_; }
    int64_t resolution_units() const { return resolution_units_; }

    // The complex table under `name` at grid phase 0, with no grid arithmetic.
    // MixExp keeps its phasor tables here: they depend on df, the step and
    // the length only, not on where a pulse starts (that phase goes into the
    // scale instead), so one table per key serves every start time.
    SampleTable<cfloat>* lookup_complex_at_zero(const std::string& name);

    // First-sample grid index of an envelope starting at t (truncating division).
    int64_t grid_index(double t) const;
    // The same index and the grid phase (the remainder) of the lookups.
    struct GridPoint {
        int64_t index;
        int64_t phase;
    };
    GridPoint grid_point(double t) const { return grid_point_of_quanta(quanta(t)); }
    // The same from a time already counted in quanta.
    GridPoint grid_point_of_quanta(int64_t quanta) const;

    // The table of real (float) or complex samples under `name` and a grid
    // phase, made empty on first use. Tables are owned by the cache and never
    // removed, so a plain pointer to one stays valid as long as the cache.
    template <class T>
    SampleTable<T>* table(const std::string& name, int64_t phase);

    // The entry stored in `table` under `key`, or null.
    template <class T>
    static CacheEntry<T>* find(SampleTable<T>* table, const EnvFeature& key) {
        auto it = table->find(key);
        return it == table->end() ? nullptr : &it->second;
    }
    // The entry stored in `table` under `key`, or, when there is none, a new
    // entry filled in by fill(entry): its count, and the shape whose model
    // gives its samples at grid phase offset `offset` (or, with no shape, the
    // phasors of frequency df), not yet computed; one lookup. If fill throws,
    // the new entry is removed again. Entries never move while the cache lives.
    template <class T, class Fill>
    static CacheEntry<T>* find_or_reserve(SampleTable<T>* table, const EnvFeature& key, Fill fill) {
        auto [it, inserted] = table->try_emplace(key);
        if (inserted) {
            try {
                fill(it->second);
            } catch (...) {
                table->erase(it);
                throw;
            }
        }
        return &it->second;
    }
    // Computes a reserved entry's samples (into a new vector, then stored):
    // entries are computed one each, so distinct entries may be computed at
    // once on several threads.
    void compute(CacheEntry<float>& e) const;
    void compute(CacheEntry<cfloat>& e) const;
    // The entry's samples, computed now if it was only reserved.
    template <class T>
    const SampleHandle<T>& samples(CacheEntry<T>& e) const {
        if (!e.samples) compute(e);
        return e.samples;
    }

    // What the renderers keep with this cache (null until they keep something).
    std::unique_ptr<CacheAttachment>& attachment() { return attachment_; }

    std::string repr() const;

private:
    // llround(t / 1e-5): the time in whole quanta.
    static int64_t quanta(double t) { return checked_llround(t / TIME_QUANTUM, "Envelope time"); }

    double resolution_;
    int64_t resolution_units_;
    NameMap<float> real_cache_;
    NameMap<cfloat> complex_cache_;
    std::unique_ptr<CacheAttachment> attachment_;
    std::shared_ptr<PhasorTables> phasor_tables_;
};

template <>
SampleTable<float>* WaveCache::table<float>(const std::string& name, int64_t phase);
template <>
SampleTable<cfloat>* WaveCache::table<cfloat>(const std::string& name, int64_t phase);

inline WaveCache::GridPoint WaveCache::grid_point_of_quanta(int64_t a) const {
    // C's truncating a / d and a % d. A 64-bit integer division costs tens of
    // cycles and long trains divide once per pulse, so below 2^53, where both
    // are exact doubles, the quotient comes from a double division (off by at
    // most one) and is corrected from the remainder.
    const int64_t d = resolution_units_;
    constexpr int64_t kExact = int64_t(1) << 53;
    if (a <= -kExact || a >= kExact || d >= kExact) return GridPoint{a / d, a % d};
    int64_t q = static_cast<int64_t>(static_cast<double>(a) / static_cast<double>(d));
    int64_t r = a - q * d;
    if (a >= 0) {
        if (r < 0) {
            --q;
            r += d;
        } else if (r >= d) {
            ++q;
            r -= d;
        }
    } else if (r > 0) {
        ++q;
        r -= d;
    } else if (r <= -d) {
        --q;
        r += d;
    }
    return GridPoint{q, r};
}

}  // namespace wavemint
