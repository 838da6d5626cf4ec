#pragma once
#include <cstddef>
#include <memory>

namespace wavemint {

// Zero-filled sample memory for rendered outputs, allocated the way NumPy
// allocates large arrays: big buffers are fresh anonymous mappings aligned
// to 2 MiB and advised for transparent huge pages, so the kernel hands out
// zeroed pages (no separate zeroing pass) and a long output faults in once
// per 2 MiB instead of once per 4 KiB. A freed big buffer goes to the pool of
// freed mappings (core/mapping_pool.h), and one taken from there is zeroed
// by a memset. Small buffers come from calloc.
class ZeroedMemory {
public:
    explicit ZeroedMemory(size_t bytes);
    ~ZeroedMemory();
    ZeroedMemory(const ZeroedMemory&) = delete;
    ZeroedMemory& operator=(const ZeroedMemory&) = delete;

    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }

private:
    void* data_ = nullptr;
    size_t bytes_ = 0;
    size_t mapped_ = 0;  // length of the mapping, 0 when from calloc
};

// `count` zeroed samples of type T, owned by a shared handle.
template <class T>
struct SampleBuffer {
    std::shared_ptr<ZeroedMemory> memory;
    T* data = nullptr;
    size_t size = 0;

    static SampleBuffer zeroed(size_t count) {
        if (count > size_t(-1) / sizeof(T) / 2) throw std::bad_alloc();
        SampleBuffer b;
        b.memory = std::make_shared<ZeroedMemory>(count * sizeof(T));
        b.data = static_cast<T*>(b.memory->data());
        b.size = count;
        return b;
    }
};

}  // namespace wavemint
