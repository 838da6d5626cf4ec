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
    TimedArray<float> real_time_func(WaveCache& wc, double shift) override;
    TimedArray<cfloat> complex_time_func(WaveCache& wc, double shift) override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    // Payload after the type code; the one child is the operand.
    auto fields() const { return std::tie(dt); }
    void link_children(const std::string& bytes, size_t& pos,
                       const std::vector<EnvHandle>& nodes) override;

    const AbstractEnvelope& operand() const;

    EnvHandle env;
    double dt;
};

}  // namespace wavemint
