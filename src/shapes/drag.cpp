/*
 * Shared DRAG machinery. The cache key holds only the quantized w, coef and df. compute_complex
 * first writes the carrier phasors and then lets the concrete pulse multiply its envelope into
 * them in place, so these two calls must stay in this order. check_real_model always throws.
 */
#include "shapes/drag.h"

#include <stdexcept>
#include <utility>

#include "core/quantum.h"
#include "shapes/shape_model.h"

namespace wavemint {

DragShape::DragShape(uint8_t code, std::string label, double start, double end, double t0_,
                     double w_, float amp_, double coef_, double df_, double phase_)
    : Shape(code, std::move(label), start, end, true, amp_,
            {quantize_key(w_), quantize_key(coef_, COEF_QUANTUM), quantize_key(df_)}),
      t0(t0_),
      w(w_),
      coef(coef_),
      df(df_),
      phase(phase_),
      carrier_{df_, phase_} {}

void DragShape::compute_complex(cfloat* out, double offset, size_t count, double dt) const {
    carrier_phasors(out, count, df, dt);
    mix_into_carrier(out, offset, count, dt);
}

void DragShape::check_real_model() const { throw std::runtime_error("NOT implemented."); }

}  // namespace wavemint
