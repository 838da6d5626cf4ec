#pragma once
#include "core/payload.h"

namespace wavemint {

// The sum of its terms, rendered into one new buffer that spans them all.
// An empty sum starts and ends at 0 and renders no samples.
class EnvSum : public AbstractEnvelope {
public:
    EnvSum();
    EnvSum(const EnvSum& other) = default;
    ~EnvSum() override;

    double start() const override;
    double end() const override;
    bool is_complex() const override;
    std::string name() const override;
    EnvHandle copy() const override;
    EnvHandle add(const EnvHandle& other) override;
    EnvHandle iadd(const EnvHandle& other) override;
    EnvHandle mul(const std::complex<float>& a) override;
    EnvHandle mul(const float& a) override;
    EnvHandle shift(const double& dt) override;
    TimedArray<float> real_time_func(WaveCache& wc, double shift) override;
    TimedArray<cfloat> complex_time_func(WaveCache& wc, double shift) override;
    EnvRecord serialize_node() const override;
    static EnvHandle read_node(PayloadReader& in);
    void link_children(const std::string& bytes, size_t& pos,
                       const std::vector<EnvHandle>& nodes) override;

    void reserve(size_t n) { terms.reserve(n); }
    void append(EnvHandle term);
    // Appends the terms of e (e itself unless it is a sum).
    void append_terms_of(const EnvHandle& e);

    std::vector<EnvHandle> terms;

    // Where each term's samples fall in the rendering for one cache, kept by
    // windowed decoding (sum_render.cpp) so that later windows walk only the
    // terms that reach them. Terms never change once rendered and a cache's
    // sample lengths never change once stored, so it stays valid for that
    // cache as long as no term was appended.
    std::shared_ptr<const void> window_index;
};

}  // namespace wavemint
