#pragma once
#include <array>
#include <cstdint>
#include <tuple>

#include "core/shape.h"

namespace wavemint {

// An envelope from equally spaced samples, identified in the cache by the
// SHA-256 digest of its spacing, kind and data; rendered by linear
// interpolation on the cache grid.
class Custom : public Shape {
public:
    static constexpr uint8_t kCode = kCustom;
    Custom(double start, double dt, SampleHandle<float> data);
    Custom(double start, double dt, SampleHandle<cfloat> data);

    std::string name() const override;
    void check_real_model() const override;
    EnvHandle copy() const override;
    void compute_real(float* out, double offset, size_t count, double dt) const override;
    void compute_complex(cfloat* out, double offset, size_t count, double dt) const override;
    EnvRecord serialize_node() const override;
    static uint64_t scan_node(PayloadReader& in);
    static EnvHandle read_node(PayloadReader& in, const EnvHandle* children, size_t count);
    // Payload after the type code: these fields, then the samples (a kind
    // flag, 1 for complex, the sample count as uint64, the raw samples).
    auto fields() const { return std::tie(start_arg, dt); }
    static constexpr std::array<std::string_view, 2> field_names() { return {"start", "dt"}; }
    // The samples follow the fields, so the payload's length is the data's.
    static constexpr bool kVariablePayload = true;

    size_t sample_count() const { return real_data ? real_data->size() : complex_data->size(); }

    double start_arg;
    double dt;
    SampleHandle<float> real_data;
    SampleHandle<cfloat> complex_data;
    std::array<uint8_t, 32> digest;

private:
    // Both public constructors: exactly one of `real` and `cplx` is given.
    Custom(double start, double dt, SampleHandle<float> real, SampleHandle<cfloat> cplx);
};

std::array<uint8_t, 32> sha256(const std::string& message);

// Refuses sample data a Custom cannot be built from: no samples, or a
// spacing that is not a positive finite number. Shared by the constructors
// and by the Python binding, which checks before converting the data.
void check_custom_input(size_t sample_count, double dt);

}  // namespace wavemint
