/*
 * Rect and Triangle envelopes. Each constructor gives ShapeOf the span [t0, t0 + tlen), a
 * real-valued flag and a key built from the quantized length (and, for Triangle, the direction).
 * Each compute method fills samples from a small formula over local time. The complex variants
 * give the same values with a zero imaginary part.
 */
#include "shapes/basic_shapes.h"

#include "core/quantum.h"
#include "shapes/shape_model.h"

namespace wavemint {

Rect::Rect(double t0_, double tlen_, float amp_)
    : ShapeOf(kRect, "Rect", t0_, t0_ + tlen_, false, amp_, {quantize_key(tlen_)}),
      t0(t0_),
      tlen(tlen_) {}


namespace {
struct RectFormula {
    double offset, dt, tlen;
    double operator()(size_t j) const {
        const double tau = local_time(j, dt, offset);
        // The window is half-open: with offset 2, dt 1 and tlen 3, samples 2, 3 and 4 are 1 and
        // sample 5 is 0.
        return (tau >= 0 && tau < tlen) ? 1.0 : 0.0;
    }
};

struct TriangleFormula {
    double offset, dt, tlen;
    bool fall;
    double operator()(size_t j) const {
        const double tau = local_time(j, dt, offset);
        const double inside = (tau >= 0 && tau < tlen) ? 1.0 : 0.0;
        // A rising ramp climbs from 0 towards 1 across the window and a falling one drops from 1
        // towards 0; with tlen 4 and tau 1 they give 0.25 and 0.75.
        const double ramp = fall ? 1.0 - tau / tlen : tau / tlen;
        return ramp * inside;
    }
};
}  // namespace

void Rect::compute_real(float* out, double offset, size_t count, double dt) const {
    fill_real(out, count, RectFormula{offset, dt, tlen});
}

void Rect::compute_complex(cfloat* out, double offset, size_t count, double dt) const {
    fill_real(out, count, RectFormula{offset, dt, tlen});
}



Triangle::Triangle(double t0_, double tlen_, float amp_, bool fall_)
    : ShapeOf(kTriangle, "Triangle", t0_, t0_ + tlen_, false, amp_,
               {quantize_key(tlen_), fall_ ? 1 : 0}),
      t0(t0_),
      tlen(tlen_),
      fall(fall_) {}


void Triangle::compute_real(float* out, double offset, size_t count, double dt) const {
    fill_real(out, count, TriangleFormula{offset, dt, tlen, fall});
}

void Triangle::compute_complex(cfloat* out, double offset, size_t count, double dt) const {
    fill_real(out, count, TriangleFormula{offset, dt, tlen, fall});
}



}  // namespace wavemint
