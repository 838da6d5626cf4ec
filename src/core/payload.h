#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/byte_io.h"
#include "core/complex_math.h"
#include "core/envelope.h"

namespace wavemint {

// The payload of a node, after its type code, is described once per class:
// `fields()` lists the stored values in byte order, which is also the order
// of the class's constructor parameters. serialize_node writes them and the
// class's reader reads values of the same types back and passes them to the
// constructor, which recomputes every derived field. So a layout is stated in
// one place and the two directions cannot drift apart.
//
// Field encodings: arithmetic values as themselves (little-endian), bool as a
// flag byte (0 or 1: any other byte is refused, so that bytes read back are
// written unchanged), a complex factor as its real then imaginary float32.
//
// A class lists its fields with WAVEMINT_FIELDS(a, b, ...), its members in
// byte and constructor order: that gives fields() and field_names(), the
// members' names, which are the constructor's argument names in Python (the
// bindings build constructors from both, and the format's readers name the
// values by them). A class whose names differ from its members' writes the
// two functions itself.
constexpr size_t count_names(std::string_view names) {
    if (names.find_first_not_of(' ') == std::string_view::npos) return 0;
    size_t n = 1;
    for (char c : names) n += c == ',';
    return n;
}

template <size_t N>
constexpr std::array<std::string_view, N> split_names(std::string_view names) {
    std::array<std::string_view, N> out{};
    size_t k = 0;
    while (k < N) {
        const size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        out[k++] = name;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return out;
}

#define WAVEMINT_FIELDS(...)                                                          \
    auto fields() const { return std::tie(__VA_ARGS__); }                            \
    static constexpr auto field_names() {                                             \
        return ::wavemint::split_names<::wavemint::count_names(#__VA_ARGS__)>(#__VA_ARGS__); \
    }

[[noreturn]] inline void malformed_input(const std::string& what) {
    throw std::runtime_error("Malformed serialized envelope: " + what);
}

template <class T>
void put_field(ByteWriter& w, const T& v) {
    static_assert(std::is_arithmetic<T>::value, "no encoding for this field type");
    w.put(v);
}
inline void put_field(ByteWriter& w, const bool& b) { w.put_flag(b); }
inline void put_field(ByteWriter& w, const cfloat& z) { w.put(z.real()).put(z.imag()); }

template <class T>
void get_field(ByteReader& r, T& v, const char* what) {
    static_assert(std::is_arithmetic<T>::value, "no encoding for this field type");
    v = r.get<T>(what);
}
// A flag byte (a bool field, Custom's complex flag, the EnvProd variant).
inline bool get_flag(ByteReader& r, const char* what) {
    const uint8_t b = r.get<uint8_t>(what);
    if (b > 1) malformed_input("a flag byte is neither 0 nor 1.");
    return b == 1;
}
inline void get_field(ByteReader& r, bool& b, const char* what) { b = get_flag(r, what); }
inline void get_field(ByteReader& r, cfloat& z, const char* what) {
    const float re = r.get<float>(what);
    const float im = r.get<float>(what);
    z = cfloat(re, im);
}

template <class Tuple>
void put_fields(ByteWriter& w, const Tuple& fields) {
    std::apply([&](const auto&... f) { (put_field(w, f), ...); }, fields);
}

// The record of a node whose payload is its type code followed by its
// fields(); composites add their children.
template <class X>
EnvRecord fields_record(const X& x) {
    EnvRecord rec;
    ByteWriter w(rec.payload);
    w.put_byte(x.type_code);
    put_fields(w, x.fields());
    return rec;
}

// Reads one node's payload, just after its type code, for the deserializer.
// Reading a node takes two steps: `scan_node` checks the payload and says how
// many children the node has, before anything is built; `read_node` builds
// the node from its payload and its children, built before it.
class PayloadReader : public ByteReader {
public:
    using ByteReader::ByteReader;

    // Values of the types that X::fields() lists, read in its order; `what`
    // names them in the error for a short input.
    template <class X>
    auto fields_of(const char* what) {
        using Stored = decltype(std::declval<const X&>().fields());
        return read_values(what, static_cast<Stored*>(nullptr));
    }

    // A new X built from its fields, after any leading constructor arguments
    // (composites pass their operand).
    template <class X, class... Lead>
    std::shared_ptr<X> build(const char* what, Lead&&... lead) {
        auto values = fields_of<X>(what);
        return std::apply(
            [&](auto&... v) { return std::make_shared<X>(std::forward<Lead>(lead)..., v...); },
            values);
    }

private:
    template <class... T>
    std::tuple<std::decay_t<T>...> read_values(const char* what, std::tuple<T...>*) {
        std::tuple<std::decay_t<T>...> values;
        std::apply([&](auto&... v) { (get_field(*this, v, what), ...); }, values);
        return values;
    }
};

// The two steps for each kind (graph/deserialize.cpp has their table).
using NodeScanner = uint64_t (*)(PayloadReader&);
using NodeReader = EnvHandle (*)(PayloadReader&, const EnvHandle* children, size_t count);

}  // namespace wavemint
