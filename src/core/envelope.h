#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/complex_math.h"
#include "core/env_feature.h"
#include "core/sample_vector.h"
#include "core/node_kind.h"

namespace wavemint {

// How samples come to be, and the verbs used for each step throughout:
// - a shape's model *computes* its samples from its formula (compute_real,
//   compute_complex), with amplitude 1 and its start at local time 0;
// - a WaveCache *stores* computed samples under the shape's class name, grid
//   phase and key, and later renderings *look them up*;
// - *rendering* places envelopes on the sample grid of a cache and produces
//   their samples: the render plan (render/) walks the graph of nodes, which
//   hold what a render needs and render nothing themselves;
// - rendered samples are *accumulated*: added, scaled, into an output;
// - *decoding* is the module's entry: render, then cut to a window.

class WaveCache;
class AbstractEnvelope;
using EnvHandle = std::shared_ptr<AbstractEnvelope>;

// Graphs deeper than this are refused: rendering, copying and mixing walk
// them recursively, and a bound keeps that walk far inside any thread stack.
constexpr size_t kMaxGraphDepth = 1000;

// A node's own serialized bytes, starting with its type code; its children
// follow from its kind (serialization walks them).
struct EnvRecord {
    std::string payload;
};

class AbstractEnvelope : public std::enable_shared_from_this<AbstractEnvelope> {
public:
    explicit AbstractEnvelope(uint8_t code) : type_code(code) {}
    AbstractEnvelope(const AbstractEnvelope& other)
        : std::enable_shared_from_this<AbstractEnvelope>(),
          type_code(other.type_code),
          depth_(other.depth_) {}
    AbstractEnvelope& operator=(const AbstractEnvelope&) = delete;
    virtual ~AbstractEnvelope() = default;

    virtual double start() const = 0;
    virtual double end() const = 0;
    virtual bool is_complex() const = 0;
    virtual double duration() const { return end() - start(); }
    virtual std::string name() const { return "AbstractEnvelope"; }
    virtual EnvHandle copy() const = 0;
    virtual EnvHandle add(const EnvHandle& other);
    virtual EnvHandle add(const double& c);
    virtual EnvHandle iadd(const EnvHandle& other);
    virtual EnvHandle mul(const std::complex<float>& a);
    virtual EnvHandle mul(const float& a);
    virtual EnvHandle shift(const double& dt);
    virtual EnvRecord serialize_node() const = 0;
    // Number of nodes on the longest path from here to a leaf (1 for a leaf).
    size_t depth() const { return depth_; }

    const uint8_t type_code;

protected:
    size_t depth_ = 1;
};

class Envelope : public AbstractEnvelope {
public:
    Envelope(uint8_t code, std::string label, double start_time, double end_time, bool complex_flag,
             float amp, EnvFeature param_key);

    double start() const override { return start_time; }
    double end() const override { return end_time; }
    bool is_complex() const override { return complex_flag; }
    std::string name() const override { return label; }


    std::string label;
    double start_time;
    double end_time;
    bool complex_flag;
    float amp;
    EnvFeature param_key;
};

// Number of samples a shape of `duration` renders on a grid of step `resolution`:
// the duration in steps rounded half up, plus two. Throws std::length_error
// (Python ValueError) when that count is negative or not representable.
size_t sample_count(double duration, double resolution);

// Releases a node's child handles without recursing once per level, so that
// dropping a long chain of composites cannot exhaust the stack.
void release_children(std::vector<EnvHandle>& children) noexcept;
void release_child(EnvHandle& child) noexcept;

// Throws the error used when a composite would be built without an operand.
[[noreturn]] void throw_missing_operand();

// Throws that error when `child` is empty: the check a composite's
// constructor makes.
inline void check_operand(const EnvHandle& child) {
    if (!child) throw_missing_operand();
}

// Depth of a composite over the given children; throws beyond kMaxGraphDepth.
size_t composite_depth(size_t max_child_depth);

}  // namespace wavemint
