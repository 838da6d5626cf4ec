#pragma once
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace wavemint {

class AbstractEnvelope;

// The type of the child indices in serialized bytes.
using ChildIndex = uint32_t;

// Appends fixed-width little-endian fields to a byte string.
class ByteWriter {
public:
    explicit ByteWriter(std::string& out) : out_(out) {}

    template <class T>
    ByteWriter& put(T value) {
        static_assert(std::is_trivially_copyable<T>::value, "plain values only");
        char buf[sizeof(T)];
        std::memcpy(buf, &value, sizeof(T));
        // The format is little-endian; so is every platform this builds for.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host required");
        out_.append(buf, sizeof(T));
        return *this;
    }
    ByteWriter& put_byte(uint8_t b) { return put(b); }
    ByteWriter& put_flag(bool b) { return put<uint8_t>(b ? 1 : 0); }
    ByteWriter& put_raw(const void* data, size_t n) {
        out_.append(static_cast<const char*>(data), n);
        return *this;
    }

private:
    std::string& out_;
};

// Reads fixed-width little-endian fields and never reads past the end: a
// short input raises std::runtime_error naming what was being read.
class ByteReader {
public:
    ByteReader(std::string_view in, size_t& pos) : in_(in), pos_(pos) {}

    size_t remaining() const { return pos_ <= in_.size() ? in_.size() - pos_ : 0; }

    void need(size_t n, const char* what) const {
        if (remaining() < n)
            throw std::runtime_error(
                std::string("Serialized envelope is truncated while reading ") + what + ".");
    }

    template <class T>
    T get(const char* what) {
        need(sizeof(T), what);
        T value;
        std::memcpy(&value, in_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }

    // Skips n bytes that are known to be there (need() was checked).
    void skip(size_t n) { pos_ += n; }

    void get_raw(void* dst, size_t n, const char* what) {
        need(n, what);
        std::memcpy(dst, in_.data() + pos_, n);
        pos_ += n;
    }

private:
    std::string_view in_;
    size_t& pos_;
};

}  // namespace wavemint
