/*
 * Custom envelopes built from sample vectors. Construction validates the data through end_of, then
 * hashes spacing, kind and raw samples with SHA-256; the digest becomes both the four-word
 * parameter key and the name. Rendering linearly interpolates the stored samples onto the
 * requested grid. Serialization writes fields, kind flag, count and raw bytes, which scan_node
 * validates and read_node rebuilds.
 */
#include "shapes/custom.h"

#include <nettle/sha2.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/byte_io.h"

namespace wavemint {

// Nettle's SHA-256 (with the processor's SHA instructions where it has them).
std::array<uint8_t, 32> sha256(const std::string& message) {
    static_assert(SHA256_DIGEST_SIZE == 32);
    std::array<uint8_t, 32> out{};
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, message.size(), reinterpret_cast<const uint8_t*>(message.data()));
    sha256_digest(&ctx, out.size(), out.data());
    return out;
}

namespace {

template <class T>
void check_data(const SampleHandle<T>& data, double dt) {
    if (!data) throw std::runtime_error("Custom envelope data must not be null.");
    check_custom_input(data->size(), dt);
}

template <class T>
std::array<uint8_t, 32> digest_of(double dt, bool complex_kind, const SampleVector<T>& data) {
    std::string msg;
    // Reserves 17 header bytes (dt, the kind flag and the count) plus the raw sample bytes, so the
    // string grows only once.
    msg.reserve(17 + sizeof(T) * data.size());
    ByteWriter w(msg);
    w.put(dt).put_flag(complex_kind).put<uint64_t>(data.size());
    w.put_raw(data.data(), sizeof(T) * data.size());
    return sha256(msg);
}

std::vector<int64_t> key_of(const std::array<uint8_t, 32>& d) {
    std::vector<int64_t> key(4);
    // Each 8-byte slice of the digest becomes one key word in the host's byte order; memcpy avoids
    // reading the byte array through an int64 pointer.
    for (int i = 0; i < 4; ++i) std::memcpy(&key[i], d.data() + 8 * i, 8);
    return key;
}

template <class T>
double end_of(double start, double dt, const SampleHandle<T>& data) {
    // Validates first, because this runs while the base is built, before digest_of dereferences
    // the data. With start 10, dt 0.5 and 4 samples, the end is 12.
    check_data(data, dt);
    return static_cast<double>(data->size()) * dt + start;
}

template <class T, class Out>
void interpolate(const SampleVector<T>& d, double dt_data, double offset, size_t count,
                 double dt_grid, Out* out) {
    const size_t n = d.size();
    const double last = static_cast<double>(n - 1);
    for (size_t j = 0; j < count; ++j) {
        // Fractional index into the data: with dt_grid 1, offset 0 and dt_data 0.4, j = 1 gives p
        // = 2.5, which blends d[2] and d[3] with weights of 0.5 each.
        const double p = (static_cast<double>(j) * dt_grid - offset) / dt_data;
        if (p < 0 || p > last || std::isnan(p)) {
            out[j] = Out(0);
            continue;
        }
        const size_t i = static_cast<size_t>(std::floor(p));
        if (i < n - 1) {
            const double f = p - static_cast<double>(i);
            const float w0 = static_cast<float>(1.0 - f);
            const float w1 = static_cast<float>(f);
            out[j] = Out(w0 * d[i] + w1 * d[i + 1]);
        } else {
            // Only p exactly equal to n - 1 reaches this branch, so the last sample is taken
            // without reading past it; a single-sample vector always lands here, at p = 0.
            out[j] = Out(d[n - 1]);
        }
    }
}

template <class T>
SampleHandle<T> read_samples(PayloadReader& in, uint64_t count) {
    // Dividing rather than multiplying keeps count * sizeof(T) from overflowing; with 12 bytes
    // left, at most 3 float samples fit.
    if (count > in.remaining() / sizeof(T))
        malformed_input("Custom sample count exceeds the input.");
    auto data = std::make_shared<SampleVector<T>>(static_cast<size_t>(count));
    // An empty vector may have no buffer at all; the constructor refuses it.
    if (count != 0) in.get_raw(data->data(), sizeof(T) * data->size(), "Custom samples");
    return data;
}

}  // namespace

void check_custom_input(size_t sample_count, double dt) {
    if (sample_count == 0) throw std::runtime_error("Custom envelope data must not be empty.");
    // NaN or infinite spacing leaves the interpolation index undefined.
    if (!(dt > 0) || !std::isfinite(dt))
        throw std::runtime_error("Custom envelope dt must be positive.");
}

Custom::Custom(double start, double dt_, SampleHandle<float> data)
    : Custom(start, dt_, std::move(data), nullptr) {}

Custom::Custom(double start, double dt_, SampleHandle<cfloat> data)
    : Custom(start, dt_, nullptr, std::move(data)) {}

// The end comes from whichever handle is present, so when both are null the real end_of throws.
// param_key starts empty because the digest member exists only after the base is built.
Custom::Custom(double start, double dt_, SampleHandle<float> real, SampleHandle<cfloat> cplx)
    : Shape(kCustom, "Custom", start, cplx ? end_of(start, dt_, cplx) : end_of(start, dt_, real),
            cplx != nullptr, 1.0f, EnvFeature()),
      start_arg(start),
      dt(dt_),
      real_data(std::move(real)),
      complex_data(std::move(cplx)),
      digest(complex_data ? digest_of(dt_, true, *complex_data)
                          : digest_of(dt_, false, *real_data)) {
    param_key = EnvFeature(key_of(digest));
}

std::string Custom::name() const {
    static const char hex[] = "0123456789abcdef";
    std::string out = "Custom_";
    out.reserve(7 + 64);
    // Each digest byte becomes two lowercase hex digits, high nibble first, giving "Custom_"
    // followed by 64 digits.
    for (uint8_t b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xf]);
    }
    return out;
}

EnvHandle Custom::copy() const {
    // The copy shares the sample buffer, and its constructor recomputes the same digest from it.
    if (real_data) return std::make_shared<Custom>(start_arg, dt, real_data);
    return std::make_shared<Custom>(start_arg, dt, complex_data);
}

void Custom::check_real_model() const {
    if (!real_data)
        throw std::runtime_error("Custom envelope with complex data does not support real_model.");
}

void Custom::compute_real(float* out, double offset, size_t count, double dt_grid) const {
    // Throws for complex data before the null real_data could be dereferenced.
    check_real_model();
    interpolate(*real_data, dt, offset, count, dt_grid, out);
}

void Custom::compute_complex(cfloat* out, double offset, size_t count, double dt_grid) const {
    if (real_data) interpolate(*real_data, dt, offset, count, dt_grid, out);
    else interpolate(*complex_data, dt, offset, count, dt_grid, out);
}

EnvRecord Custom::serialize_node() const {
    EnvRecord rec = fields_record(*this);
    ByteWriter w(rec.payload);
    const bool cplx = static_cast<bool>(complex_data);
    // This order, after the fields, must match what scan_node and read_node parse.
    w.put_flag(cplx).put<uint64_t>(sample_count());
    if (cplx) w.put_raw(complex_data->data(), sizeof(cfloat) * complex_data->size());
    else w.put_raw(real_data->data(), sizeof(float) * real_data->size());
    return rec;
}

// Payload after the type code: fields(), the kind flag, the sample count,
// the samples. Scanning checks all the constructor would refuse.
uint64_t Custom::scan_node(PayloadReader& in) {
    // Only the spacing is checked; start is read just to advance past it.
    const auto [start, spacing] = in.fields_of<Custom>(payload_name(kCustom));
    (void)start;
    const bool cplx = get_flag(in, payload_name(kCustom));
    const uint64_t count = in.get<uint64_t>("the Custom sample count");
    const size_t width = cplx ? sizeof(cfloat) : sizeof(float);
    // The bound is checked before the cast and the skip, so count * width can neither overflow nor
    // pass the end of the payload.
    if (count > in.remaining() / width) malformed_input("Custom sample count exceeds the input.");
    check_custom_input(static_cast<size_t>(count), spacing);
    in.skip(static_cast<size_t>(count) * width);
    return 0;
}

// Rebuilds the envelope through the public constructors, which recheck the data and recompute the
// digest; the children are ignored.
EnvHandle Custom::read_node(PayloadReader& in, const EnvHandle*, size_t) {
    const auto [start, spacing] = in.fields_of<Custom>(payload_name(kCustom));
    const bool cplx = get_flag(in, payload_name(kCustom));
    const uint64_t count = in.get<uint64_t>("the Custom sample count");
    if (cplx) return std::make_shared<Custom>(start, spacing, read_samples<cfloat>(in, count));
    return std::make_shared<Custom>(start, spacing, read_samples<float>(in, count));
}

}  // namespace wavemint
