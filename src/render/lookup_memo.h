#pragma once
#include <cstddef>
#include <vector>

namespace wavemint {

// A direct-mapped memo of lookups that are exact but cost a hash of a cache
// key each: slot h(key) holds the last key that landed there, and a miss
// falls through to the real lookup. Nothing is allocated per key: a few
// slots are kept inline, and a large render (size_for) gets a power of two
// of them, allocated on first use.
template <class Key, class Value, class Hash>
class LookupMemo {
public:
    void size_for(size_t lookups) {
        size_t n = kInline;
        while (n < lookups && n < kMaxSlots) n *= 2;
        count_ = n;
    }

    const Value* find(const Key& k) const {
        const Slot& s = slot(k);
        return s.used && s.key == k ? &s.value : nullptr;
    }

    void put(const Key& k, const Value& v) {
        if (count_ > kInline && heap_.empty()) heap_.resize(count_);
        Slot& s = const_cast<Slot&>(slot(k));
        s.key = k;
        s.value = v;
        s.used = true;
    }

private:
    // Slots kept inline: a small render's few keys (a handful of pulses and
    // grid phases) need no allocation.
    static constexpr size_t kInline = 8;
    // At most 16384 slots (a few hundred KiB): a render of more distinct keys
    // than that misses the memo now and then, which costs only the lookup.
    static constexpr size_t kMaxSlots = size_t(1) << 14;
    struct Slot {
        Key key{};
        Value value{};
        bool used = false;
    };
    const Slot& slot(const Key& k) const {
        const size_t h = Hash{}(k);
        return heap_.empty() ? inline_[h & (kInline - 1)] : heap_[h & (heap_.size() - 1)];
    }

    size_t count_ = kInline;
    Slot inline_[kInline];
    std::vector<Slot> heap_;
};

}  // namespace wavemint
