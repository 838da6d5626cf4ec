#pragma once
#include <tuple>
#include <typeinfo>

#include "core/payload.h"

namespace wavemint {

// An envelope times a constant amplitude: float (real product) or complex.
// Rendering scales the operand's samples.
template <class T>
class EnvProd final : public AbstractEnvelope {
public:
    EnvProd(EnvHandle env, T amp);
    EnvProd(const EnvProd& other) = default;
    ~EnvProd() override;

    static constexpr bool kComplexFactor = !std::is_same<T, float>::value;

    double start() const override;
    double end() const override;
    bool is_complex() const override;
    std::string name() const override;
    EnvHandle copy() const override;
    EnvHandle mul(const std::complex<float>& a) override;
    EnvHandle mul(const float& a) override;
    EnvHandle shift(const double& dt) override;
    // The payload is the type code, a variant byte (1 for a complex factor)
    // and the fields; the one child is the operand.
    EnvRecord serialize_node() const override;
    WAVEMINT_FIELDS(amp)

    const AbstractEnvelope& operand() const { return *env; }

    EnvHandle env;
    T amp;

private:
    // A product over the same operand with amplitude amp * a.
    template <class A>
    EnvHandle merged(const A& a);
};

using RealEnvProd = EnvProd<float>;
using ComplexEnvProd = EnvProd<cfloat>;

// Whether `prod`, a node of code kEnvProd, is the complex product. The two
// products share their type code; being final, each is known by its exact
// class, which takes a comparison of type identities (their addresses first,
// equal within one module) rather than a dynamic_cast's search.
inline bool is_complex_product(const AbstractEnvelope& prod) {
    const std::type_info& type = typeid(prod);
    return &type == &typeid(ComplexEnvProd) || type == typeid(ComplexEnvProd);
}

// f(p) with p `prod` (a node of code kEnvProd) as the product class it is.
template <class F>
decltype(auto) with_product(const AbstractEnvelope& prod, F&& f) {
    if (is_complex_product(prod)) return f(static_cast<const ComplexEnvProd&>(prod));
    return f(static_cast<const RealEnvProd&>(prod));
}

// Both products share one code: the variant byte after it picks the class.
struct EnvProdPayload {
    static uint64_t scan_node(PayloadReader& in);
    static EnvHandle read_node(PayloadReader& in, const EnvHandle* children, size_t count);
};

extern template class EnvProd<float>;
extern template class EnvProd<cfloat>;

}  // namespace wavemint
