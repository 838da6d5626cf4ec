#include "render/window_index.h"

#include <algorithm>

#include "algebra/env_sum.h"

namespace wavemint {

std::vector<uint32_t> WindowIndex::terms_reaching(int64_t lo, int64_t hi) const {
    const int64_t first = lo - static_cast<int64_t>(longest);
    auto it = std::lower_bound(by_pos.begin(), by_pos.end(), first,
                               [&](uint32_t i, int64_t v) { return pos[i] < v; });
    std::vector<uint32_t> out;
    const int64_t size = static_cast<int64_t>(n);
    for (; it != by_pos.end() && pos[*it] < hi; ++it) {
        const int64_t k = pos[*it];
        if (k < 0 || k >= size || len[*it] == 0) continue;
        const int64_t end = std::min<int64_t>(k + static_cast<int64_t>(len[*it]), size);
        if (std::max(k, lo) < std::min(end, hi)) out.push_back(*it);
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {
bool same_sum(const WindowIndex& index, const EnvSum& sum, bool complex) {
    return index.complex == complex && index.term_count == sum.term_count() &&
           index.sum.lock().get() == &sum;
}
}  // namespace

const WindowIndex* find_window_index(WaveCache& wc, const EnvSum& sum, bool complex) {
    auto& kept = wc.attachments();
    for (size_t i = 0; i < kept.size(); ++i) {
        auto* index = dynamic_cast<WindowIndex*>(kept[i].get());
        if (!index || !same_sum(*index, sum, complex)) continue;
        std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                    kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return index;
    }
    return nullptr;
}

void keep_window_index(WaveCache& wc, const EnvSum& sum, bool complex, double t0, size_t n,
                       std::vector<int64_t> pos, std::vector<uint32_t> len) {
    auto index = std::make_shared<WindowIndex>();
    index->sum = sum.shared_from_this();
    index->term_count = sum.term_count();
    index->complex = complex;
    index->t0 = t0;
    index->n = n;
    index->pos = std::move(pos);
    index->len = std::move(len);
    for (uint32_t l : index->len) index->longest = std::max(index->longest, l);
    index->by_pos.resize(index->pos.size());
    for (size_t i = 0; i < index->by_pos.size(); ++i) index->by_pos[i] = static_cast<uint32_t>(i);
    std::stable_sort(index->by_pos.begin(), index->by_pos.end(),
                     [&](uint32_t a, uint32_t b) { return index->pos[a] < index->pos[b]; });
    auto& kept = wc.attachments();
    // A sum that grew leaves an index of its shorter self behind: replace it.
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const std::shared_ptr<CacheAttachment>& a) {
                                  auto* w = dynamic_cast<WindowIndex*>(a.get());
                                  return w && w->complex == complex &&
                                         (w->sum.expired() || w->sum.lock().get() == &sum);
                              }),
               kept.end());
    kept.insert(kept.begin(), std::move(index));
    if (kept.size() > WaveCache::kAttachments) kept.resize(WaveCache::kAttachments);
}

}  // namespace wavemint
