#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "core/huge_pages.h"

namespace wavemint {

// A growing array of plain values that is not zero-filled as it grows. Past
// kHugeBlock bytes it lives in a huge-page mapping that grows in place
// (mremap), so that writing millions of values neither copies them on every
// doubling nor faults once per 4 KiB page.
template <class T>
class GrowingArray {
public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray& operator=(const GrowingArray&) = delete;
    GrowingArray(GrowingArray&& o) noexcept
        : data_(o.data_), size_(o.size_), capacity_(o.capacity_), mapped_(o.mapped_) {
        o.data_ = nullptr;
        o.size_ = o.capacity_ = o.mapped_ = 0;
    }
    ~GrowingArray() {
        if (mapped_) release_huge_pages(data_, mapped_);
        else std::free(data_);
    }

    // Room for k more values at the end; returns where they go.
    T* extend(size_t k) {
        if (k > capacity_ - size_) grow(k);
        T* at = data_ + size_;
        size_ += k;
        return at;
    }
    T& operator[](size_t i) { return data_[i]; }
    size_t size() const { return size_; }
    const T* data() const { return data_; }

private:
    void grow(size_t k) {
        if (k > size_t(-1) / sizeof(T) / 4 - size_) throw std::bad_alloc();
        const size_t want = std::max(2 * capacity_, std::max<size_t>(size_ + k, 1024));
        const size_t bytes = want * sizeof(T);
        void* p;
        if (mapped_) {
            p = remap_huge_pages(data_, mapped_, bytes);
        } else if (bytes >= kHugeBlock) {
            size_t length;
            bool zeroed;
            p = reuse_huge_pages(bytes, length, zeroed);
            if (size_) std::copy(data_, data_ + size_, static_cast<T*>(p));
            std::free(data_);
            mapped_ = length;
        } else {
            p = std::realloc(data_, bytes);
            if (!p) throw std::bad_alloc();
        }
        data_ = static_cast<T*>(p);
        capacity_ = mapped_ ? mapped_ / sizeof(T) : want;
    }

    T* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    size_t mapped_ = 0;  // length of the mapping, 0 while on the heap
};

}  // namespace wavemint
