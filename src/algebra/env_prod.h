#pragma once
#include <tuple>

#include "core/payload.h"

namespace wavemint {

// An envelope times a constant amplitude: float (real product) or complex.
// Rendering scales the operand's lazy array; samples are never touched.
template <class T>
class EnvProd : public AbstractEnvelope {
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
    TimedArray<float> real_time_func(WaveCache& wc, double shift) override;
    TimedArray<cfloat> complex_time_func(WaveCache& wc, double shift) override;
    // The payload is the type code, a variant byte (1 for a complex factor)
    // and the fields; the one child is the operand.
    EnvRecord serialize_node() const override;
    auto fields() const { return std::tie(amp); }
    void link_children(const std::string& bytes, size_t& pos,
                       const std::vector<EnvHandle>& nodes) override;

    const AbstractEnvelope& operand() const;

    EnvHandle env;
    T amp;
};

using RealEnvProd = EnvProd<float>;
using ComplexEnvProd = EnvProd<cfloat>;

// Reads either product: the variant byte chooses the factor type.
EnvHandle read_env_prod(PayloadReader& in);

extern template class EnvProd<float>;
extern template class EnvProd<cfloat>;

}  // namespace wavemint
