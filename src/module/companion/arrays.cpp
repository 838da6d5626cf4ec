#include <new>

#include "core/huge_pages.h"
#include "module/companion/companion.h"

namespace wavemint::companion {

namespace {
// From this size on an output gets a mapping of its own (a 1 MiB array
// takes one 2 MiB page); below, NumPy's allocator.
constexpr size_t kMapThreshold = size_t(1) << 20;

struct Mapping {
    void* data = nullptr;
    size_t length = 0;
    ~Mapping() {
        if (data) unmap_huge_pages(data, length);
    }
};
}  // namespace

py::array new_array(const py::dtype& dtype, const std::vector<size_t>& shape) {
    const size_t itemsize = static_cast<size_t>(dtype.itemsize());
    size_t bytes = itemsize;
    std::vector<py::ssize_t> dims, strides(shape.size());
    for (size_t d : shape) {
        if (d && bytes > size_t(-1) / 2 / d) throw std::bad_alloc();
        bytes *= d;
        dims.push_back(static_cast<py::ssize_t>(d));
    }
    if (bytes < kMapThreshold) return py::array(dtype, dims, {});
    size_t step = itemsize;
    for (size_t k = shape.size(); k-- > 0;) {
        strides[k] = static_cast<py::ssize_t>(step);
        step *= shape[k];
    }
    auto m = std::make_unique<Mapping>();
    m->data = map_huge_pages(bytes, m->length);
    void* data = m->data;
    py::capsule owner(m.get(), [](void* p) { delete static_cast<Mapping*>(p); });
    m.release();
    return py::array(dtype, dims, strides, data, owner);
}

}  // namespace wavemint::companion
