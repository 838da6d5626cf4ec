#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace wavemint {

// The kinds of envelope node, one row each: the C++ class, the one-byte type
// code every node stores and serialization writes (codes are persistent:
// never reused, a new layout gets a new code, the next free one is 15), the
// family that decides how a node renders and what children it has, and the
// name used in the error for a payload that ends too early.
//
//   Shape    an analytic or sampled pulse rendered by generic sampling
//            through its model (core/shape.h); no children
//   Phasor   the oscillation of a mix, rendered as a cached phasor table; no
//            children
//   Mix      an operand times its phasor: children operand, MixExp
//   Shift    an operand delayed: one child
//   Product  an operand times a constant: one child; one code, two classes
//            (real and complex factor), told apart by the payload's
//            variant byte
//   Sum      its terms added: one child per term
//
// Everything that depends on the kind is written against this list:
// `TypeCode` below, the deserializer's table of readers
// (graph/deserialize.cpp) and the exhaustive visitor (algebra/node_visit.h),
// so a row added here without its class handled everywhere does not compile.
#define WAVEMINT_NODE_KINDS(X)                                       \
    X(Gaussian, 0, Shape, "Gaussian/Rect parameters")                \
    X(GaussianDRAG, 1, Shape, "DRAG parameters")                     \
    X(CosineDRAG, 2, Shape, "DRAG parameters")                       \
    X(Triangle, 3, Shape, "Triangle parameters")                     \
    X(Rect, 4, Shape, "Gaussian/Rect parameters")                    \
    X(Flattop, 5, Shape, "Flattop parameters")                       \
    X(RippleRect, 6, Shape, "RippleRect parameters")                 \
    X(PowerSineCosine, 7, Shape, "PowerSineCosine parameters")       \
    X(GaussianXPower, 8, Shape, "GaussianXPower parameters")         \
    X(Custom, 9, Shape, "Custom parameters")                         \
    X(MixExp, 10, Phasor, "MixExp parameters")                       \
    X(EnvMix, 11, Mix, "EnvMix parameters")                          \
    X(EnvShift, 12, Shift, "an EnvShift shift")                      \
    X(EnvProd, 13, Product, "an EnvProd factor")                     \
    X(EnvSum, 14, Sum, "the EnvSum term count")

enum TypeCode : uint8_t {
#define WAVEMINT_KIND_CODE(Class, code, family, payload) k##Class = code,
    WAVEMINT_NODE_KINDS(WAVEMINT_KIND_CODE)
#undef WAVEMINT_KIND_CODE
};

enum class NodeFamily : uint8_t { Shape, Phasor, Mix, Shift, Product, Sum };

// Codes are consecutive from 0, so the largest code is the row count - 1.
#define WAVEMINT_KIND_COUNT(Class, code, family, payload) +1
constexpr uint8_t kKindCount = 0 WAVEMINT_NODE_KINDS(WAVEMINT_KIND_COUNT);
#undef WAVEMINT_KIND_COUNT
constexpr uint8_t kMaxTypeCode = kKindCount - 1;

// Thrown for a type code that no kind has: every node stores one of the
// table (the reader refuses others before asking), so this is a fault of
// the caller.
[[noreturn]] inline void no_kind_has(uint8_t code) {
    throw std::logic_error("no kind of node has type code " + std::to_string(code));
}

constexpr NodeFamily family_of(uint8_t code) {
    switch (code) {
#define WAVEMINT_KIND_FAMILY(Class, code, family, payload) \
    case code: return NodeFamily::family;
        WAVEMINT_NODE_KINDS(WAVEMINT_KIND_FAMILY)
#undef WAVEMINT_KIND_FAMILY
    }
    no_kind_has(code);
}

// The text that names a kind's payload in "Serialized envelope is truncated
// while reading ...". Shapes sharing a layout share the text.
constexpr const char* payload_name(uint8_t code) {
    switch (code) {
#define WAVEMINT_KIND_PAYLOAD(Class, code, family, payload) \
    case code: return payload;
        WAVEMINT_NODE_KINDS(WAVEMINT_KIND_PAYLOAD)
#undef WAVEMINT_KIND_PAYLOAD
    }
    no_kind_has(code);
}

constexpr bool is_shape_code(uint8_t code) {
    return code <= kMaxTypeCode && family_of(code) == NodeFamily::Shape;
}

}  // namespace wavemint
