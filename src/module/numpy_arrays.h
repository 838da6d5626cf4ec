#pragma once
#include <pybind11/numpy.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/sample_vector.h"
#include "module/bindings.h"

namespace wavemint::bindings {

inline constexpr const char* kNotContiguous =
    "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray";

// Copies every element of a C-contiguous array, in memory order, whatever
// its number of dimensions. The buffer may sit at any address (np.frombuffer
// at an odd offset gives a misaligned array, which NumPy passes on as it
// is), so its bytes are copied, never read through a pointer to T.
template <class T>
std::vector<T> copy_contiguous(const py::array_t<T, py::array::forcecast>& a) {
    if (!(a.flags() & py::array::c_style)) throw std::runtime_error(kNotContiguous);
    std::vector<T> out(static_cast<size_t>(a.size()));
    if (!out.empty())
        std::memcpy(static_cast<void*>(out.data()), static_cast<const py::array&>(a).data(),
                    out.size() * sizeof(T));
    return out;
}

// A 1-D writable NumPy array over n samples at data; the capsule base holds
// `owner`, which keeps them alive as long as the array or any view of it.
template <class T>
py::array view_of(std::shared_ptr<void> owner, T* data, size_t n) {
    auto* held = new std::shared_ptr<void>(std::move(owner));
    py::capsule base(held, [](void* p) { delete static_cast<std::shared_ptr<void>*>(p); });
    return py::array_t<T>({static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(T))},
                          data, base);
}

}  // namespace wavemint::bindings
