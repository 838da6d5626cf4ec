/*
 * Renders a window of a sum from only the terms that reach it, remembering per sum where each term
 * lands in the whole rendering. decode_sum_window looks for a WindowIndex in the WindowIndexes
 * attachment of the pass's cache. With an index, from_index plans just the terms it reports.
 * Without one, with_new_index plans every term, derives positions and lengths from the sum's
 * extent, finishes only the needed terms and stores a new index. Both paths end in accumulated,
 * whose buffer may start unzeroed.
 */
#include "render/window_index.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "algebra/env_sum.h"
#include "core/hashing.h"
#include "core/placement.h"
#include "render/accumulate.h"
#include "render/cut.h"
#include "render/sample_buffer.h"

namespace wavemint {

namespace {

// Where the terms of a sum fall in its whole rendering with one cache.
struct WindowIndex {
    // Weak, so an index never keeps its sum alive; find compares the locked pointer with the sum's
    // address to tell a dead sum from a new one at the same address.
    std::weak_ptr<const AbstractEnvelope> sum;
    // Compared with the sum's current count on lookup, since a sum only grows.
    size_t term_count = 0;
    double t0 = 0.0;  // the whole rendering: its first sample and length
    size_t n = 0;
    // Bounds how far before a window a reaching term can start.
    uint32_t longest = 0;
    std::vector<int64_t> pos;      // every term's first sample in the rendering
    std::vector<uint32_t> len;     // and its sample count
    std::vector<uint32_t> by_pos;  // term indices in order of position
    // Stamp from WindowIndexes' clock; the smallest stamp is evicted first.
    uint64_t last_used = 0;

    // Must give the same value when an index is added to and removed from bytes_, or the running
    // total drifts.
    size_t bytes() const {
        return pos.size() * sizeof(int64_t) + len.size() * sizeof(uint32_t) +
               by_pos.size() * sizeof(uint32_t);
    }

    // The terms (in term order) with samples in [lo, hi) of the rendering.
    std::vector<uint32_t> terms_reaching(int64_t lo, int64_t hi) const {
        // A term starting before lo - longest ends before lo, because no term is longer than
        // longest; for lo=1000 and longest=300 the scan starts at position 700.
        const int64_t first = lo - static_cast<int64_t>(longest);
        auto it = std::lower_bound(by_pos.begin(), by_pos.end(), first,
                                   [&](uint32_t i, int64_t v) { return pos[i] < v; });
        std::vector<uint32_t> out;
        // Candidates past first can still end before lo when shorter than longest, so each is
        // clipped to check that it has samples in [lo, hi).
        for (; it != by_pos.end() && pos[*it] < hi; ++it)
            if (!clip_term(pos[*it], len[*it], static_cast<int64_t>(n), lo, hi).empty())
                out.push_back(*it);
        // Back to term order, because plan_picked takes increasing indices.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The window indexes a cache keeps, by sum and kind of rendering.
class WindowIndexes : public CacheAttachment {
public:
    const WindowIndex* find(const EnvSum& sum, bool complex) {
        auto it = kept_.find(Key{&sum, complex});
        if (it == kept_.end()) return nullptr;
        WindowIndex& index = it->second;
        if (index.sum.lock().get() != &sum || index.term_count != sum.term_count()) {
            // Another sum at the address of a dead one, or the sum grew.
            bytes_ -= index.bytes();
            kept_.erase(it);
            return nullptr;
        }
        // Marks the index as recently used so eviction keeps it longer.
        index.last_used = ++clock_;
        return &index;
    }

    void keep(const EnvSum& sum, bool complex, WindowIndex index) {
        index.last_used = ++clock_;
        const Key key{&sum, complex};
        // A stale entry under the same key leaves the total before it is replaced.
        if (auto it = kept_.find(key); it != kept_.end()) {
            bytes_ -= it->second.bytes();
            kept_.erase(it);
        }
        bytes_ += index.bytes();
        kept_.emplace(key, std::move(index));
        // Runs after the insert so the newest index can be protected from eviction.
        drop_dead_and_least_used(key);
    }

private:
    struct Key {
        const EnvSum* sum;
        bool complex;
        bool operator==(const Key& o) const { return sum == o.sum && complex == o.complex; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return static_cast<size_t>(hash_words(reinterpret_cast<uintptr_t>(k.sum), k.complex));
        }
    };

    void drop_dead_and_least_used(const Key& newest) {
        for (auto it = kept_.begin(); it != kept_.end();) {
            // Indexes of expired sums go first, whatever their age.
            if (!it->second.sum.expired()) {
                ++it;
                continue;
            }
            bytes_ -= it->second.bytes();
            it = kept_.erase(it);
        }
        // Requiring more than one entry means another entry always exists besides the newest, so
        // oldest is never end() when erased.
        while (bytes_ > kWindowIndexBytes && kept_.size() > 1) {
            auto oldest = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (!(it->first == newest) &&
                    (oldest == kept_.end() || it->second.last_used < oldest->second.last_used))
                    oldest = it;
            bytes_ -= oldest->second.bytes();
            kept_.erase(oldest);
        }
    }

    std::unordered_map<Key, WindowIndex, KeyHash> kept_;
    size_t bytes_ = 0;
    uint64_t clock_ = 0;
};

WindowIndexes& indexes_of(WaveCache& wc) {
    std::unique_ptr<CacheAttachment>& slot = wc.attachment();
    if (!slot) slot = std::make_unique<WindowIndexes>();
    return static_cast<WindowIndexes&>(*slot);
}

WindowIndex index_of(const EnvSum& sum, double t0, size_t n, std::vector<int64_t> pos,
                     std::vector<uint32_t> len) {
    WindowIndex index;
    // Needs the sum to be owned by a shared_ptr.
    index.sum = sum.shared_from_this();
    index.term_count = sum.term_count();
    index.t0 = t0;
    index.n = n;
    index.pos = std::move(pos);
    index.len = std::move(len);
    for (uint32_t l : index.len) index.longest = std::max(index.longest, l);
    index.by_pos.resize(index.pos.size());
    for (size_t i = 0; i < index.by_pos.size(); ++i) index.by_pos[i] = static_cast<uint32_t>(i);
    // Stable, so terms at equal positions stay in term order.
    std::stable_sort(index.by_pos.begin(), index.by_pos.end(),
                     [&](uint32_t a, uint32_t b) { return index.pos[a] < index.pos[b]; });
    return index;
}

// The planned terms accumulated into a buffer of the window.
template <class T>
DecodedWave accumulated(RenderPass& pass, const Plan<T>& plan, double t0, size_t n,
                        const CutPlan& cut) {
    // When the buffer is not zeroed, is_zeroed false tells accumulate_plan to write every sample
    // itself.
    auto buffer = SampleBuffer<T>::for_accumulation(cut.length);
    accumulate_plan(pass, plan, OutputWindow{t0, n, cut.offset, cut.length}, buffer.data,
                    buffer.is_zeroed);
    return decoded_wave(std::move(buffer), cut.start);
}

// Only the terms that reach the window, found through the index.
template <class T>
DecodedWave from_index(RenderPass& pass, SumPlanner<T>& planner, const EnvSum& sum,
                       const WindowIndex& index, const double* window) {
    // The cut is taken against the whole rendering the index recorded, so window samples match a
    // cut of the whole render.
    const CutPlan cut = plan_cut(index.t0, index.n, window[0], window[1], pass.wc);
    const int64_t lo = cut.offset, hi = lo + static_cast<int64_t>(cut.length);
    Plan<T> plan;
    planner.plan_picked(sum, index.terms_reaching(lo, hi), plan);
    // Default needs: every planned term here already reaches the window.
    planner.finish(plan, TermNeeds{});
    return accumulated(pass, plan, index.t0, index.n, cut);
}

// Every term placed, as a whole render places it; only those reaching the
// window finished and accumulated; the index kept for later windows.
template <class T>
DecodedWave with_new_index(RenderPass& pass, SumPlanner<T>& planner, const EnvSum& sum,
                           const double* window) {
    Plan<T> plan;
    planner.plan_all(sum, plan);
    const SumExtent extent = extent_of(plan, pass.dt);
    const double t0 = extent.first_sample();
    const size_t n = extent.length(pass.dt);
    std::vector<int64_t> pos(plan.terms.size());
    std::vector<uint32_t> len(plan.terms.size());
    for (size_t i = 0; i < plan.terms.size(); ++i) {
        // Positions are sample offsets from t0, the whole rendering's first sample.
        pos[i] = term_position(plan.terms[i].start, t0, pass.dt);
        len[i] = plan.len(plan.terms[i]);
    }
    const CutPlan cut = plan_cut(t0, n, window[0], window[1], pass.wc);
    const int64_t lo = cut.offset, hi = lo + static_cast<int64_t>(cut.length);
    std::vector<uint8_t> needed(plan.terms.size());
    for (size_t i = 0; i < needed.size(); ++i)
        needed[i] = !clip_term(pos[i], len[i], static_cast<int64_t>(n), lo, hi).empty();
    planner.finish(plan, TermNeeds{&needed});
    // pos and len move into the index here and are not read afterwards.
    indexes_of(pass.wc).keep(sum, kComplex<T>, index_of(sum, t0, n, std::move(pos), std::move(len)));
    return accumulated(pass, plan, t0, n, cut);
}

}  // namespace

template <class T>
DecodedWave decode_sum_window(RenderPass& pass, SumPlanner<T>& planner, const EnvSum& sum,
                              const double* window) {
    // find also drops a stale entry, falling through to a fresh index.
    if (const WindowIndex* index = indexes_of(pass.wc).find(sum, kComplex<T>))
        return from_index(pass, planner, sum, *index, window);
    return with_new_index(pass, planner, sum, window);
}

// Only float and cfloat renderings are instantiated.
template DecodedWave decode_sum_window(RenderPass&, SumPlanner<float>&, const EnvSum&, const double*);
template DecodedWave decode_sum_window(RenderPass&, SumPlanner<cfloat>&, const EnvSum&, const double*);

}  // namespace wavemint
