#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/complex_math.h"
#include "core/env_feature.h"
#include "core/envelope.h"
#include "core/lazy_array.h"
#include "core/quantum.h"

namespace wavemint {

template <class T>
using SampleTable = std::unordered_map<EnvFeature, SampleHandle<T>, EnvFeature::Hash>;
template <class T>
using PhaseMap = std::unordered_map<int64_t, std::shared_ptr<SampleTable<T>>>;
template <class T>
using NameMap = std::unordered_map<std::string, PhaseMap<T>>;

// Tables are owned by the cache and never removed, so a plain pointer to one
// stays valid as long as the cache.
template <class T>
struct CacheSlot {
    SampleTable<T>* table;
    double grid_start;
    double offset;
};

class WaveCache {
public:
    explicit WaveCache(double resolution);

    double resolution() const { return resolution_; }
    // Distinct for every cache made in the process (never reused, unlike
    // an address), so renderings can remember facts tied to one cache.
    uint64_t id() const { return id_; }
    int64_t resolution_units() const { return resolution_units_; }

    CacheSlot<float> lookup_real(const std::string& name, double t);
    CacheSlot<cfloat> lookup_complex(const std::string& name, double t);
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
    GridPoint grid_point(double t) const;

    // Samples stored in `table` under `key`, or an empty handle. Equal to
    // table.find(EnvFeature{key}), with a few recent answers remembered so
    // that a recurring pulse skips the key hashing.
    SampleHandle<float> find(SampleTable<float>* table, const EnvFeature& key);
    SampleHandle<cfloat> find(SampleTable<cfloat>* table, const EnvFeature& key);

    std::string repr() const;

private:
    static constexpr size_t kMemoSlots = 4;

    // llround(t / 1e-5): the time in whole quanta.
    static int64_t quanta(double t);

    // A few recent (class name, grid phase) -> table and (table, key) ->
    // samples answers, used by the time functions (rendering a single
    // envelope, terms the flat sum walker does not take apart, the mixing
    // phasors). Consecutive renders of a pulse train cycle through a handful
    // of these: the few grid phases its starts fall on (four for starts on
    // quarter steps), a pulse and its mixing phasors. Four slots, replaced
    // in turn, catch that cycle, and a miss costs only four comparisons on
    // top of the map lookup that follows, where more slots would make every
    // miss dearer. Tables live as long as the cache, so remembering a table
    // pointer is safe; keys are compared by value.
    template <class T>
    struct Memo {
        struct TableSlot {
            std::string name;
            int64_t phase = 0;
            SampleTable<T>* table = nullptr;
        };
        struct EntrySlot {
            SampleTable<T>* table = nullptr;
            EnvFeature key;
            SampleHandle<T> samples;
        };
        TableSlot tables[kMemoSlots];
        EntrySlot entries[kMemoSlots];
        size_t next_table = 0, next_entry = 0;
    };

    template <class T>
    CacheSlot<T> lookup(NameMap<T>& cache, Memo<T>& memo, const std::string& name, double t);
    template <class T>
    SampleTable<T>* table_for(NameMap<T>& cache, Memo<T>& memo, const std::string& name,
                              int64_t phase);
    template <class T>
    SampleHandle<T> find_in(Memo<T>& memo, SampleTable<T>* table, const EnvFeature& key);

    double resolution_;
    int64_t resolution_units_;
    uint64_t id_;
    NameMap<float> real_cache_;
    NameMap<cfloat> complex_cache_;
    Memo<float> real_memo_;
    Memo<cfloat> complex_memo_;
};

}  // namespace wavemint
