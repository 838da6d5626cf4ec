#pragma once
#include <tuple>

#include "core/payload.h"

namespace wavemint {

// An envelope delayed by dt: rendering adds dt to the accumulated shift.
class EnvShift : public AbstractEnvelope {
public:
    EnvShift(EnvHandle env, double dt);
    EnvShift(const EnvShift& other) = default;
    ~EnvShift() override;

    double start() const override;
    double end() const override;
    bool is_complex() const override;
    std::string name() const override;
    EnvHandle copy() const override;
    EnvHandle shift(const double& dt) override;
    // Payload after the type code: fields(); the one child is the operand.
    EnvRecord serialize_node() const override;
    WAVEMINT_FIELDS(dt)
    static uint64_t scan_node(PayloadReader& in);
    static EnvHandle read_node(PayloadReader& in, const EnvHandle* children, size_t count);

    const AbstractEnvelope& operand() const { return *env; }

    EnvHandle env;
    double dt;
};

}  // namespace wavemint
