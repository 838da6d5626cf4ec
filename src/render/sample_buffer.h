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
//
// A buffer asked for with `zero_reused` false is zeroed only when that costs
// nothing (fresh pages); zeroed() tells whether it was, and a buffer that was
// not must have every byte written by its user (render/accumulate.h does that
// as it adds, in the same pass).
class ZeroedMemory {
public:
    explicit ZeroedMemory(size_t bytes, bool zero_reused = true);
    ~ZeroedMemory();
    ZeroedMemory(const ZeroedMemory&) = delete;
    ZeroedMemory& operator=(const ZeroedMemory&) = delete;

    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }
    bool zeroed() const { return zeroed_; }

private:
    void* data_ = nullptr;
    size_t bytes_ = 0;
    size_t mapped_ = 0;  // length of the mapping, 0 when from calloc
    bool zeroed_ = true;
};

// `count` zeroed samples of type T, owned by a shared handle.
template <class T>
struct SampleBuffer {
    std::shared_ptr<ZeroedMemory> memory;
    T* data = nullptr;
    size_t size = 0;
    bool is_zeroed = true;  // false: the samples are unwritten memory

    static SampleBuffer zeroed_buffer(size_t count, bool zero_reused) {
        if (count > size_t(-1) / sizeof(T) / 2) throw std::bad_alloc();
        SampleBuffer b;
        b.memory = std::make_shared<ZeroedMemory>(count * sizeof(T), zero_reused);
        b.data = static_cast<T*>(b.memory->data());
        b.size = count;
        b.is_zeroed = b.memory->zeroed();
        return b;
    }
    static SampleBuffer zeroed(size_t count) { return zeroed_buffer(count, true); }
    // Zeroed if that is free, else left for an accumulation to write whole
    // (accumulate_plan with out_zeroed = `is_zeroed`).
    static SampleBuffer for_accumulation(size_t count) { return zeroed_buffer(count, false); }
};

}  // namespace wavemint
