/*
 * Finds or reserves the cache entries that a render's terms read from, and memoises each lookup
 * for the pass so that a repeated shape or phasor table costs one hash probe. leaf_entry and
 * phasors check their LookupMemo first, then the WaveCache table. When an entry is missing, they
 * reserve one whose fill lambda fixes its count and parameters from this first request; no samples
 * are computed then. compute_entries later gathers the entries still lacking samples, drops
 * duplicates and computes them over the pass's threads.
 */
#include "render/cache_lookup.h"

#include <algorithm>

#include "algebra/env_mix.h"
#include "core/quantum.h"

namespace wavemint {

template <class T>
void CacheLookups<T>::size_for(size_t terms) {
    leaves_.size_for(terms);
    phasor_memo_.size_for(terms);
}

template <class T>
CacheEntry<T>* CacheLookups<T>::leaf_entry(const Shape& shape, int64_t phase,
                                           const std::string* name) {
    // The key is the address of the shared parameter vector, so shapes sharing a param_key share
    // one memo slot per phase.
    const LeafKey key{shape.param_key.params.get(), phase};
    if (CacheEntry<T>* const* known = leaves_.find(key)) return *known;
    SampleTable<T>* table = pass_.wc.template table<T>(name ? *name : shape.name(), phase);
    // The fill runs only for a newly reserved entry: the count comes from the shape's duration on
    // the pass's grid, and the offset is the phase in time quanta.
    CacheEntry<T>* entry = WaveCache::find_or_reserve(table, shape.param_key, [&](CacheEntry<T>& e) {
        e.count = sample_count(shape.duration(), pass_.dt);
        if constexpr (std::is_same<T, float>::value) shape.check_real_model();
        e.shape = std::static_pointer_cast<const Shape>(shape.shared_from_this());
        e.offset = static_cast<double>(phase) * TIME_QUANTUM;
    });
    leaves_.put(key, entry);
    return entry;
}

template <class T>
CacheEntry<cfloat>* CacheLookups<T>::phasors(double df, int64_t df_key, int64_t length_key,
                                             size_t count) {
    const PhasorKey key{df_key, length_key, count};
    if (CacheEntry<cfloat>* const* known = phasor_memo_.find(key)) return *known;
    // The MixExp table is looked up once and kept for later calls.
    if (!phasor_table_) phasor_table_ = pass_.wc.lookup_complex_at_zero("MixExp");
    auto fill = [&](CacheEntry<cfloat>& e) {
        e.count = count;
        e.df = df;
    };
    // Looked up under a reused key first: a key of its own is made only for
    // an entry that is new.
    if (!probe_values_) probe_values_ = std::make_shared<std::vector<int64_t>>(2);
    (*probe_values_)[0] = df_key;
    (*probe_values_)[1] = length_key;
    CacheEntry<cfloat>* entry = WaveCache::find(phasor_table_, EnvFeature(probe_values_));
    if (!entry) entry = WaveCache::find_or_reserve(phasor_table_, EnvFeature({df_key, length_key}), fill);
    // A stored table of another length is not reused; appending the count to the key lets tables
    // of different lengths coexist.
    if (entry->count != count) {
        const EnvFeature longer = with_count(EnvFeature({df_key, length_key}), count);
        entry = WaveCache::find_or_reserve(phasor_table_, longer, fill);
    }
    phasor_memo_.put(key, entry);
    return entry;
}

// Entries per piece of parallel computing: about this many samples, so
// that a piece of small entries outweighs handing it to a thread.
constexpr size_t kSamplesPerPiece = 4096;

template <class E>
void compute_entries(RenderPass& pass, const std::vector<E*>& entries) {
    std::vector<E*> todo;
    for (E* e : entries)
        if (!e->samples && (todo.empty() || todo.back() != e)) todo.push_back(e);
    std::sort(todo.begin(), todo.end());
    todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
    size_t samples = 0;
    for (E* e : todo) samples += e->count;
    if (todo.size() > 1) pass.size_threads_for_computing(samples);
    // Example: 10 entries totalling 1000 samples give 10*4096/1000 = 40, so one piece; 10 entries
    // of 10000 samples give 0, raised to 1 per piece.
    const size_t grain =
        std::max<size_t>(1, todo.size() * kSamplesPerPiece / std::max<size_t>(samples, 1));
    pass.for_ranges(todo.size(), grain, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) {
            pass.check_interrupt(todo[i]->count);
            pass.wc.compute(*todo[i]);
        }
    });
    pass.work.samples_computed += samples;
}

template class CacheLookups<float>;
template class CacheLookups<cfloat>;
template void compute_entries(RenderPass&, const std::vector<CacheEntry<float>*>&);
template void compute_entries(RenderPass&, const std::vector<CacheEntry<cfloat>*>&);

}  // namespace wavemint
