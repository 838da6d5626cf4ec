#include <new>

#include "core/huge_pages.h"
#include "module/companion/companion.h"

namespace wavemint::companion {

namespace {

// From this many bytes on, new arrays share a mapping of their own, advised
// for huge pages: filling them then faults once per 2 MiB, where 4 KiB pages
// fault once each (on a virtual machine a 4 KiB fault can cost a few
// microseconds, more than converting the samples that fill it). Freed
// mappings go back to the system at once, so repeated exports do not wait
// on the allocator trimming and refaulting its heap either.
constexpr size_t kMapThreshold = size_t(256) << 10;
// Arrays in one mapping start on cache-line boundaries.
constexpr size_t kAlign = 64;

struct Mapping {
    void* data = nullptr;
    size_t length = 0;
    ~Mapping() {
        if (data) unmap_huge_pages(data, length);
    }
};

size_t bytes_of(const py::dtype& dtype, const std::vector<size_t>& shape) {
    size_t bytes = static_cast<size_t>(dtype.itemsize());
    for (size_t d : shape) {
        if (d && bytes > size_t(-1) / 4 / d) throw std::bad_alloc();
        bytes *= d;
    }
    return bytes;
}

std::vector<py::ssize_t> strides_of(const py::dtype& dtype, const std::vector<size_t>& shape) {
    std::vector<py::ssize_t> strides(shape.size());
    size_t step = static_cast<size_t>(dtype.itemsize());
    for (size_t k = shape.size(); k-- > 0;) {
        strides[k] = static_cast<py::ssize_t>(step);
        step *= shape[k];
    }
    return strides;
}

}  // namespace

std::vector<py::array> new_arrays(const std::vector<ArraySpec>& specs) {
    size_t total = 0;
    std::vector<size_t> offsets;
    for (const ArraySpec& s : specs) {
        offsets.push_back(total);
        const size_t b = bytes_of(s.dtype, s.shape);
        if (b > size_t(-1) / 2 - total) throw std::bad_alloc();
        total += (b + kAlign - 1) / kAlign * kAlign;
    }
    std::vector<py::array> out;
    if (total < kMapThreshold) {
        for (const ArraySpec& s : specs) {
            std::vector<py::ssize_t> dims(s.shape.begin(), s.shape.end());
            out.emplace_back(s.dtype, dims, strides_of(s.dtype, s.shape));
        }
        return out;
    }
    auto m = std::make_unique<Mapping>();
    m->data = map_huge_pages(total, m->length);
    char* base = static_cast<char*>(m->data);
    py::capsule owner(m.get(), [](void* p) { delete static_cast<Mapping*>(p); });
    m.release();
    for (size_t i = 0; i < specs.size(); ++i) {
        const ArraySpec& s = specs[i];
        std::vector<py::ssize_t> dims(s.shape.begin(), s.shape.end());
        out.emplace_back(s.dtype, dims, strides_of(s.dtype, s.shape), base + offsets[i], owner);
    }
    return out;
}

py::array new_array(const py::dtype& dtype, const std::vector<size_t>& shape) {
    return new_arrays({ArraySpec{dtype, shape}})[0];
}

}  // namespace wavemint::companion
