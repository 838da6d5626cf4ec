#pragma once
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/complex_math.h"
#include "core/sample_vector.h"

namespace wavemint {

// A shared sample vector with a pending scalar and element-wise factors. The
// vectors reached through `data` and `factors` are never written here: they
// are usually owned by a WaveCache and serve many lazy arrays at once.
// Every lazy array is created owned by a shared handle (create()). The
// reference renderer's time functions return them (reference_render.h).
template <class T>
class LazyArray {
    // Only create() can build one: every lazy array is owned by a shared handle.
    struct Token {
        explicit Token() = default;
    };

public:
    T scale;
    SampleHandle<T> data;
    std::vector<SampleHandle<T>> factors;

    static std::shared_ptr<LazyArray> create(T scale, SampleHandle<T> data) {
        return std::make_shared<LazyArray>(Token{}, scale, std::move(data));
    }

    size_t size() const { return data ? data->size() : 0; }

    void scale_by(const T& a) { scale = mul_value(a, scale); }

    // Multiplies by the lazy array (other_scale, other_data) without building it.
    void multiply(const T& other_scale, SampleHandle<T> other_data) {
        if (size() != (other_data ? other_data->size() : 0))
            throw std::runtime_error(
                "LazyArray cannot be multiplied by other LazyArray with different sizes.");
        scale = mul_value(scale, other_scale);
        factors.push_back(std::move(other_data));
    }

    // Writes the value of element j, for j in [0, n), into out (when
    // Accumulate is false) or adds it to out[j] (when true): data[j] * scale,
    // then times each factor's element j in list order. Blocks of elements go
    // through each factor in turn, so every element sees that operation order
    // while the inner loops stay simple enough to vectorise.
    // Kept out of line: its block buffer must not enlarge the frames of the
    // recursive rendering functions that call it.
    template <bool Accumulate>
    [[gnu::noinline]] void apply(T* out, size_t n) const {
        const T* src = data->data();
        const T s = scale;
        if (factors.empty()) {
            for (size_t j = 0; j < n; ++j) {
                T v = mul_value(src[j], s);
                if (Accumulate) out[j] = v + out[j];
                else out[j] = v;
            }
            return;
        }
        if (factors.size() == 1) {
            const T* f = factors[0]->data();
            for (size_t j = 0; j < n; ++j) {
                T v = mul_value(f[j], mul_value(src[j], s));
                if (Accumulate) out[j] = v + out[j];
                else out[j] = v;
            }
            return;
        }
        constexpr size_t kBlock = 256;
        T tmp[kBlock];
        for (size_t b = 0; b < n; b += kBlock) {
            const size_t m = (n - b < kBlock) ? n - b : kBlock;
            for (size_t j = 0; j < m; ++j) tmp[j] = mul_value(src[b + j], s);
            for (const auto& fh : factors) {
                const T* f = fh->data() + b;
                for (size_t j = 0; j < m; ++j) tmp[j] = mul_value(f[j], tmp[j]);
            }
            for (size_t j = 0; j < m; ++j) {
                if (Accumulate) out[b + j] = tmp[j] + out[b + j];
                else out[b + j] = tmp[j];
            }
        }
    }

    SampleHandle<T> evaluate() const {
        const size_t n = size();
        auto out = std::make_shared<SampleVector<T>>(n, T(0));
        if (n) apply<false>(out->data(), n);
        return out;
    }

    LazyArray(Token, T s, SampleHandle<T> d) : scale(s), data(std::move(d)) {
        if (!data) data = std::make_shared<SampleVector<T>>();
    }
};

}  // namespace wavemint
