#pragma once
#include <array>
#include <cstdint>

#include "core/envelope.h"

namespace wavemint {

// An envelope from equally spaced samples, identified in the cache by the
// SHA-256 digest of its spacing, kind and data; rendered by linear
// interpolation on the cache grid.
class Custom : public Envelope {
public:
    Custom(double start, double dt, SampleHandle<float> data);
    Custom(double start, double dt, SampleHandle<cfloat> data);

    std::string name() const override;
    EnvHandle copy() const override;
    SampleHandle<float> real_model(double offset, size_t count, double dt) const override;
    SampleHandle<cfloat> complex_model(double offset, size_t count, double dt) const override;
    EnvRecord serialize_node() const override;

    size_t sample_count() const { return real_data ? real_data->size() : complex_data->size(); }

    double start_arg;
    double dt;
    SampleHandle<float> real_data;
    SampleHandle<cfloat> complex_data;
    std::array<uint8_t, 32> digest;
};

std::array<uint8_t, 32> sha256(const std::string& message);

}  // namespace wavemint
