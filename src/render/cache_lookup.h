#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/hashing.h"
#include "core/shape.h"
#include "core/wave_cache.h"
#include "render/lookup_memo.h"
#include "render/plan.h"
#include "render/render_pass.h"

namespace wavemint {

// The cache entries a render's terms take their samples from: a shape's
// samples at a grid phase, and the phasor tables of mixes. A missing entry is
// made when first looked up, in term order as the time functions would make
// it, with the count and parameters of that first rendering; its samples are
// computed when a term needs them (compute_entries).

// A shape's entry at one grid phase, known by the shape's key vector (shapes
// sharing a key share it).
struct LeafKey {
    const void* key;
    int64_t phase;
    bool operator==(const LeafKey& o) const { return key == o.key && phase == o.phase; }
};
struct LeafKeyHash {
    size_t operator()(const LeafKey& k) const noexcept {
        return static_cast<size_t>(
            hash_words(reinterpret_cast<uintptr_t>(k.key), static_cast<uint64_t>(k.phase)));
    }
};

// A phasor table: the MixExp key (df, length) and the table's sample count.
struct PhasorKey {
    int64_t df_key, length_key;
    size_t count;
    bool operator==(const PhasorKey& o) const {
        return df_key == o.df_key && length_key == o.length_key && count == o.count;
    }
};
struct PhasorKeyHash {
    size_t operator()(const PhasorKey& k) const noexcept {
        return static_cast<size_t>(hash_words(static_cast<uint64_t>(k.df_key),
                                              static_cast<uint64_t>(k.length_key), k.count));
    }
};

template <class T>
class CacheLookups {
public:
    explicit CacheLookups(RenderPass& pass) : pass_(pass) {}

    // Sizes the memos for a render of about this many terms.
    void size_for(size_t terms);

    // The entry of `shape` (under its name, given or asked) at a grid phase.
    CacheEntry<T>* leaf_entry(const Shape& shape, int64_t phase, const std::string* name = nullptr);

    // The phasor table of `count` samples for a MixExp of frequency df and
    // key (df_key, length_key): stored under that key, or, when the stored
    // table has another length, under the key with the count appended.
    CacheEntry<cfloat>* phasors(double df, int64_t df_key, int64_t length_key, size_t count);

    // The source of a term whose samples are `shape`'s at a grid phase.
    Source<T> leaf_source(const Shape& shape, int64_t phase, Plan<T>& plan,
                          const std::string* name = nullptr) {
        Source<T> src;
        src.entry = leaf_entry(shape, phase, name);
        plan.note_leaf(src.entry);
        src.len = static_cast<uint32_t>(src.entry->count);
        return src;
    }
    // Adds the phasor table of a mix of frequency df with MixExp key
    // (df_key, length_key) to the factors of `src`, the last one planned.
    void add_mix_table(double df, int64_t df_key, int64_t length_key, Source<T>& src,
                       Plan<T>& plan) {
        if (src.nf == 0) src.factor_at = static_cast<uint32_t>(plan.factors.size());
        plan.factors.push_back(phasors(df, df_key, length_key, src.len));
        plan.note_table(plan.factors.back());
        ++src.nf;
    }

private:
    RenderPass& pass_;
    LookupMemo<LeafKey, CacheEntry<T>*, LeafKeyHash> leaves_;
    LookupMemo<PhasorKey, CacheEntry<cfloat>*, PhasorKeyHash> phasor_memo_;
    std::shared_ptr<std::vector<int64_t>> probe_values_;  // the reused phasor key
    SampleTable<cfloat>* phasor_table_ = nullptr;
};

// Computes entries whose samples are missing (each listed once or more),
// in parallel over the render's threads: every entry is its own vector,
// computed from what its first rendering fixed.
template <class E>
void compute_entries(RenderPass& pass, const std::vector<E*>& entries);

extern template class CacheLookups<float>;
extern template class CacheLookups<cfloat>;

}  // namespace wavemint
