#pragma once
#include <cstdint>

#include "core/envelope.h"

namespace wavemint {

// The checks an envelope passes before wavemint_awg renders it: the values
// that a render would silently turn into NaN samples, empty channels or
// carriers aliased by the sample rate, found in term order and reported with
// the term, the node and the value.

enum class AuditProblem : uint8_t {
    kNone = 0,
    kNotFinite,     // a NaN or infinite field of a node, or a Custom sample
    kNotPositive,   // a width or length that is 0 or negative
    kBelowQuantum,  // a positive width or length below one 1e-5 quantum
    kAliased,       // a term's carrier frequency at or beyond half the sample rate
    kOutOfRange,    // a term's start or end farther from 0 than the grid reaches
    kOffGrid,       // a Custom sampled at the grid step, starting between grid points
};

struct AuditFault {
    AuditProblem problem = AuditProblem::kNone;
    uint64_t term = 0;            // the term of the top sum (0 for any other envelope)
    uint8_t code = 0;             // type code of the node that holds the value
    bool complex_product = false; // for code kEnvProd: the complex product
    int field = -1;               // index of the value in that node's fields()
    uint64_t sample = 0;          // a Custom sample's index (field -1)
    // The value: the field's (the real part of a complex factor, with `imag`);
    // the term's total carrier frequency (kAliased, with `own` the df of the
    // node named); the time (kOutOfRange: the term's start or end; kOffGrid:
    // the Custom's absolute start).
    double value = 0.0, imag = 0.0, own = 0.0;
};

struct AuditLimits {
    double resolution = 1.0;       // the grid step
    int64_t resolution_units = 1;  // the step in 1e-5 quanta
    bool allow_aliasing = false;   // skip the carrier frequency check
    bool fingerprint = true;       // compute AuditReport::fingerprint
};

struct AuditReport {
    AuditFault fault;
    double start = 0.0, end = 0.0;  // the envelope's start() and end()
    bool is_complex = false;        // the envelope's is_complex()
    bool renders = true;            // false for an empty sum (or sums of empty sums)
    uint64_t fingerprint[2] = {0, 0};  // when asked for
};

// Checks `env` and everything under it. A node reached by many paths is
// checked once for its own values, and once per distinct context (carrier
// frequency and shift above it) for the checks that depend on the path, up
// to a budget that keeps a small graph of deeply shared sums from costing
// time exponential in its depth; beyond it those nodes get their own checks
// only. The fingerprint is a 128-bit structural hash: graphs that
// same_graph finds equal have equal fingerprints.
AuditReport audit_graph(const AbstractEnvelope& env, const AuditLimits& limits);

// Whether two graphs have the same structure and the same values, bit for
// bit, so that they render the same samples through one cache.
bool same_graph(const AbstractEnvelope& a, const AbstractEnvelope& b);

}  // namespace wavemint
