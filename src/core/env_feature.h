#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace wavemint {

// The cache key of a shape's samples: its quantized parameters (times and
// widths in 1e-5 steps, dimensionless coefficients in 1e-8 steps, integers
// and flags as they are; never the start time or the amplitude). An envelope
// holds one in `param_key`; a WaveCache keys its sample tables by it, sharing
// the envelope's vector. Equality is by value; the vector never changes.
struct EnvFeature {
    std::shared_ptr<const std::vector<int64_t>> params;
    size_t hash = 0;  // of the values, computed once (see Hash)

    EnvFeature() = default;
    // The quantized parameters, in the order the class lists them.
    EnvFeature(std::initializer_list<int64_t> values)
        : EnvFeature(std::vector<int64_t>(values)) {}
    explicit EnvFeature(std::vector<int64_t> values)
        : params(std::make_shared<const std::vector<int64_t>>(std::move(values))),
          hash(hash_of(*params)) {}
    explicit EnvFeature(std::shared_ptr<const std::vector<int64_t>> shared)
        : params(std::move(shared)), hash(hash_of(*params)) {}

    const std::vector<int64_t>& values() const { return *params; }
    bool operator==(const EnvFeature& other) const {
        return params == other.params || (hash == other.hash && *params == *other.params);
    }

    // FNV-1a of the first element, each further element's FNV-1a combined in.
    static size_t hash_of(const std::vector<int64_t>& values) noexcept;
    struct Hash {
        size_t operator()(const EnvFeature& f) const noexcept { return f.hash; }
    };
};

uint64_t fnv1a64(int64_t value) noexcept;

}  // namespace wavemint
