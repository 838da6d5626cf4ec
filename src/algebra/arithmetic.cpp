// Default operators of every envelope. Composites override some of them so
// that shifts and amplitudes merge into the existing node.
#include <stdexcept>

#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "core/envelope.h"

namespace wavemint {

EnvHandle AbstractEnvelope::add(const EnvHandle& other) {
    auto sum = std::make_shared<EnvSum>();
    sum->append(shared_from_this());
    sum->append_terms_of(other);
    return sum;
}

EnvHandle AbstractEnvelope::add(const double& c) {
    if (c != 0 || c != c)
        throw std::invalid_argument("Cannot add a non-zero constant to an envelope");
    return shared_from_this();
}

EnvHandle AbstractEnvelope::iadd(const EnvHandle& other) { return add(other); }

EnvHandle AbstractEnvelope::mul(const std::complex<float>& a) {
    return std::make_shared<EnvProd<cfloat>>(shared_from_this(), a);
}

EnvHandle AbstractEnvelope::mul(const float& a) {
    return std::make_shared<EnvProd<float>>(shared_from_this(), a);
}

EnvHandle AbstractEnvelope::shift(const double& dt) {
    return std::make_shared<EnvShift>(shared_from_this(), dt);
}

}  // namespace wavemint
