#pragma once
#include <cstddef>
#include <vector>

namespace wavemint {

// A direct-mapped memo of lookups that are exact but cost a hash of a cache
// key each: slot h(key) holds the last key that landed there, and a miss
// falls through to the real lookup. Nothing is allocated per key; the slots
// (a power of two, from the size of the render) are allocated on first use.
template <class Key, class Value, class Hash>
class LookupMemo {
public:
    void size_for(size_t lookups) {
        size_t n = 16;
        while (n < lookups && n < kMaxSlots) n *= 2;
        slots_count_ = n;
    }

    const Value* find(const Key& k) const {
        if (slots_.empty()) return nullptr;
        const Slot& s = slots_[Hash{}(k) & (slots_.size() - 1)];
        return s.used && s.key == k ? &s.value : nullptr;
    }

    void put(const Key& k, const Value& v) {
        if (slots_.empty()) slots_.resize(slots_count_);
        Slot& s = slots_[Hash{}(k) & (slots_.size() - 1)];
        s.key = k;
        s.value = v;
        s.used = true;
    }

private:
    static constexpr size_t kMaxSlots = size_t(1) << 14;
    struct Slot {
        Key key{};
        Value value{};
        bool used = false;
    };
    size_t slots_count_ = 16;
    std::vector<Slot> slots_;
};

}  // namespace wavemint
