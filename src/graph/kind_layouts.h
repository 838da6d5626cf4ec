#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/complex_math.h"
#include "core/node_kind.h"

namespace wavemint {

// The payload layout of every kind, from its class: the fields it lists
// (WAVEMINT_FIELDS, core/payload.h), or a payload of variable length that
// the class reads itself (kVariablePayload). The reader scans fixed payloads
// in one step; the format's description (kind_catalogue) lists them for the
// Python readers.

// Bytes of one field as serialized.
template <class T>
constexpr long field_bytes() {
    if constexpr (std::is_same<std::decay_t<T>, bool>::value) return 1;
    else return static_cast<long>(sizeof(std::decay_t<T>));
}
template <class... T>
constexpr long tuple_bytes(std::tuple<T...>*) {
    return (0 + ... + field_bytes<T>());
}

template <class C, class = void>
struct HasFields : std::false_type {};
template <class C>
struct HasFields<C, std::void_t<decltype(std::declval<const C&>().fields())>> : std::true_type {};

template <class C, class = void>
struct VariablePayload : std::false_type {};
template <class C>
struct VariablePayload<C, std::enable_if_t<C::kVariablePayload>> : std::true_type {};

// The payload length after the type code, or -1 for a variable one.
template <class C>
constexpr long fixed_payload() {
    if constexpr (VariablePayload<C>::value) {
        return -1;
    } else {
        static_assert(HasFields<C>::value,
                      "a kind lists its fields(), or declares its payload variable");
        using Fields = decltype(std::declval<const C&>().fields());
        return tuple_bytes(static_cast<Fields*>(nullptr));
    }
}
// Whether a kind's fields hold a flag byte (a bool).
template <class... T>
constexpr bool any_flag(std::tuple<T...>*) {
    return (false || ... || std::is_same<std::decay_t<T>, bool>::value);
}
template <class C>
constexpr bool holds_flag() {
    if constexpr (VariablePayload<C>::value) {
        return false;
    } else {
        using Fields = decltype(std::declval<const C&>().fields());
        return any_flag(static_cast<Fields*>(nullptr));
    }
}

// Both products under one code: the variant byte after it picks the factor's size.
template <template <class> class C>
constexpr long fixed_payload() {
    return -1;
}

// The child indices every node of a kind has (-1: as many as its payload says).
constexpr int64_t kind_children(uint8_t code) {
    switch (family_of(code)) {
        case NodeFamily::Mix: return 2;
        case NodeFamily::Shift:
        case NodeFamily::Product: return 1;
        case NodeFamily::Shape:
        case NodeFamily::Phasor: return 0;
        case NodeFamily::Sum: return -1;
    }
    return 0;
}
constexpr uint64_t fixed_children(uint8_t code) {
    return kind_children(code) < 0 ? 0 : static_cast<uint64_t>(kind_children(code));
}

// A field's value type as a Python struct code: float64 "d", float32 "f",
// int32 "i", uint64 "Q", a flag byte "?".
template <class T>
constexpr char struct_code() {
    using V = std::decay_t<T>;
    if constexpr (std::is_same<V, bool>::value) return '?';
    else if constexpr (std::is_same<V, double>::value) return 'd';
    else if constexpr (std::is_same<V, float>::value) return 'f';
    else if constexpr (std::is_same<V, int32_t>::value) return 'i';
    else if constexpr (std::is_same<V, uint64_t>::value) return 'Q';
    else static_assert(!sizeof(V), "a field type with no struct code");
}

struct FieldLayout {
    std::string_view name;
    char type;
};

template <class Fields, class Names, size_t... I>
std::vector<FieldLayout> layouts_of(const Names& names, std::index_sequence<I...>) {
    return {FieldLayout{names[I], struct_code<std::tuple_element_t<I, Fields>>()}...};
}

// The fields of class C, named and typed (none for a variable payload).
template <class C>
std::vector<FieldLayout> field_layouts() {
    if constexpr (VariablePayload<C>::value || !HasFields<C>::value) {
        return {};
    } else {
        using Fields = decltype(std::declval<const C&>().fields());
        constexpr auto names = C::field_names();
        static_assert(names.size() == std::tuple_size<Fields>::value, "a name per field");
        return layouts_of<Fields>(names, std::make_index_sequence<std::tuple_size<Fields>::value>());
    }
}
template <template <class> class C>
std::vector<FieldLayout> field_layouts() {
    return {};
}

}  // namespace wavemint
