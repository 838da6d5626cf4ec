#include <new>

#include "core/huge_pages.h"
#include "module/companion/companion.h"

namespace wavemint::companion {

namespace {

// New arrays live in mappings advised for huge pages, which are kept for
// reuse when their arrays are gone (below). Filling a fresh mapping faults
// once per 2 MiB where 4 KiB pages fault once each, and on a virtual machine
// a 4 KiB fault can cost a few microseconds, more than converting the
// samples that fill it; NumPy's allocator hands out fresh pages again and
// again when arrays of a few hundred kilobytes come and go together.
//
// Arrays of kMapThreshold bytes and more (all the arrays of one call
// together) get a mapping of their own; from kArenaThreshold on they are
// carved, one after the other, from a shared 2 MiB arena, which goes back to
// the kept mappings when its last array is gone; smaller ones come from
// NumPy, where faults cost little.
constexpr size_t kMapThreshold = size_t(1) << 20;
constexpr size_t kArenaThreshold = size_t(32) << 10;
constexpr size_t kArenaBytes = size_t(2) << 20;
// Arrays in one mapping start on cache-line boundaries.
constexpr size_t kAlign = 64;

// Mappings whose arrays are gone go to the same bounded pool as the
// module's freed outputs (core/mapping_pool.h: its bounds, and the return of
// idle mappings to the system): an export that runs again and again (a
// sweep, a stream of windows) then writes into pages that are already
// mapped, instead of having the kernel zero new ones.
struct Mapping {
    void* data = nullptr;
    size_t length = 0;
};

Mapping take_mapping(size_t bytes) {
    Mapping m;
    bool zeroed = false;
    m.data = reuse_huge_pages(bytes, m.length, zeroed);
    return m;
}

void give_back(Mapping m) { release_huge_pages(m.data, m.length); }

// A mapping shared by the arrays carved from it; `current` is the one new
// arrays are carved from.
struct Arena {
    Mapping mapping;
    size_t used = 0;
    size_t arrays = 0;
};
Arena* current = nullptr;

void release(Arena* a) {
    if (--a->arrays == 0 && a != current) {
        give_back(a->mapping);
        delete a;
    }
}

// `bytes` from the current arena (a new one when it has no room left; an
// arena with no arrays left starts over).
std::pair<Arena*, char*> carve(size_t bytes) {
    if (current && current->arrays == 0) current->used = 0;
    if (!current || current->mapping.length - current->used < bytes) {
        Arena* old = current;
        current = new Arena{take_mapping(kArenaBytes), 0, 0};
        if (old && old->arrays == 0) {
            give_back(old->mapping);
            delete old;
        }
    }
    char* at = static_cast<char*>(current->mapping.data) + current->used;
    current->used += bytes;
    ++current->arrays;
    return {current, at};
}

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
    if (total >= kArenaThreshold && total < kMapThreshold) {
        auto [arena, base] = carve(total);
        py::capsule owner(arena, [](void* p) { release(static_cast<Arena*>(p)); });
        for (size_t i = 0; i < specs.size(); ++i) {
            const ArraySpec& s = specs[i];
            std::vector<py::ssize_t> dims(s.shape.begin(), s.shape.end());
            out.emplace_back(s.dtype, dims, strides_of(s.dtype, s.shape), base + offsets[i],
                             owner);
        }
        return out;
    }
    if (total < kArenaThreshold) {
        for (const ArraySpec& s : specs) {
            std::vector<py::ssize_t> dims(s.shape.begin(), s.shape.end());
            out.emplace_back(s.dtype, dims, strides_of(s.dtype, s.shape));
        }
        return out;
    }
    auto m = std::make_unique<Mapping>(take_mapping(total));
    char* base = static_cast<char*>(m->data);
    py::capsule owner(m.get(), [](void* p) {
        std::unique_ptr<Mapping> mapping(static_cast<Mapping*>(p));
        give_back(*mapping);
    });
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
