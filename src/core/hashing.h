#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace wavemint {

// Exact identity of values and the mixing of words into hashes, for every
// table keyed by numbers: the cache keys, the render's memos, the shared
// results of the operators, the fuzzer's cost model.

// The bits of a value of at most one word, zero-extended: two doubles are
// the same shift (or time) exactly when their bits are, which == cannot say
// (-0.0 == 0.0, NaN != NaN).
template <class T>
uint64_t bits_of(const T& v) {
    static_assert(sizeof(T) <= sizeof(uint64_t) && std::is_trivially_copyable<T>::value,
                  "one word of plain bits");
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

// 2^64 divided by the golden ratio, rounded to odd: multiplying by it
// spreads consecutive keys (pointers, indices, quantized values) over all
// 64 bits, and adding it keeps a zero word from vanishing in a combination.
constexpr uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ull;

// The word v with its bits spread: a multiplication by the golden gamma,
// whose high bits are folded back into the low ones that tables index by.
inline uint64_t spread_bits(uint64_t v) {
    v *= kGoldenGamma;
    return v ^ (v >> 29);
}

// Boost's hash_combine, widened to 64 bits: the seed shifted both ways so
// that the order of the combined words matters. The cache keys
// (EnvFeature) are hashed with it, so the order in which a WaveCache lists
// its entries depends on it: it must not change.
inline uint64_t hash_combine(uint64_t seed, uint64_t value) {
    return seed ^ (value + kGoldenGamma + (seed << 6) + (seed >> 2));
}

// A hash of several words (pointers, phases, keys) for the memos' tables.
inline uint64_t hash_words(uint64_t first) { return spread_bits(first); }
template <class... More>
uint64_t hash_words(uint64_t first, uint64_t second, More... more) {
    return hash_words(hash_combine(spread_bits(first), spread_bits(second)),
                      static_cast<uint64_t>(more)...);
}

}  // namespace wavemint
