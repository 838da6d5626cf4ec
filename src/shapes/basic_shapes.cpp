#include "shapes/basic_shapes.h"

#include "core/quantum.h"
#include "shapes/shape_model.h"

namespace wavemint {

Rect::Rect(double t0_, double tlen_, float amp_)
    : Envelope(kRect, "Rect", t0_, t0_ + tlen_, false, amp_, {quantize_key(tlen_)}),
      t0(t0_),
      tlen(tlen_) {}

EnvHandle Rect::copy() const { return std::make_shared<Rect>(t0, tlen, amp); }

namespace {
struct RectFormula {
    double offset, dt, tlen;
    double operator()(size_t j) const {
        const double tau = local_time(j, dt, offset);
        return (tau >= 0 && tau < tlen) ? 1.0 : 0.0;
    }
};

struct TriangleFormula {
    double offset, dt, tlen;
    bool fall;
    double operator()(size_t j) const {
        const double tau = local_time(j, dt, offset);
        const double inside = (tau >= 0 && tau < tlen) ? 1.0 : 0.0;
        const double ramp = fall ? 1.0 - tau / tlen : tau / tlen;
        return ramp * inside;
    }
};
}  // namespace

SampleHandle<float> Rect::real_model(double offset, size_t count, double dt) const {
    return fill_real(count, RectFormula{offset, dt, tlen});
}

SampleHandle<cfloat> Rect::complex_model(double offset, size_t count, double dt) const {
    return fill_real_as_complex(count, RectFormula{offset, dt, tlen});
}

EnvRecord Rect::serialize_node() const { return fields_record(*this); }

EnvHandle Rect::read_node(PayloadReader& in) {
    return in.build<Rect>("Gaussian/Rect parameters");
}

Triangle::Triangle(double t0_, double tlen_, float amp_, bool fall_)
    : Envelope(kTriangle, "Triangle", t0_, t0_ + tlen_, false, amp_,
               {quantize_key(tlen_), fall_ ? 1 : 0}),
      t0(t0_),
      tlen(tlen_),
      fall(fall_) {}

EnvHandle Triangle::copy() const { return std::make_shared<Triangle>(t0, tlen, amp, fall); }

SampleHandle<float> Triangle::real_model(double offset, size_t count, double dt) const {
    return fill_real(count, TriangleFormula{offset, dt, tlen, fall});
}

SampleHandle<cfloat> Triangle::complex_model(double offset, size_t count, double dt) const {
    return fill_real_as_complex(count, TriangleFormula{offset, dt, tlen, fall});
}

EnvRecord Triangle::serialize_node() const { return fields_record(*this); }

EnvHandle Triangle::read_node(PayloadReader& in) {
    return in.build<Triangle>("Triangle parameters");
}

}  // namespace wavemint
