/*
 * Registers the composite envelope classes with Python. Each gets only pickling, and no
 * constructor is bound here, so Python code cannot build one directly with arguments.
 */
#include <memory>

#include "algebra/env_mix.h"
#include "algebra/env_prod.h"
#include "algebra/env_shift.h"
#include "algebra/env_sum.h"
#include "module/pickling.h"

namespace wavemint::bindings {

namespace {
template <class X>
void composite_class(py::module_& m, const char* name, const char* pickle_name) {
    // Python base is AbstractEnvelope for all of these, MixExp included.
    py::class_<X, AbstractEnvelope, std::shared_ptr<X>> cls(m, name);
    // The restored root is checked by dynamic_cast against X; pickle_name is used only in the
    // error message, which is why both EnvProd forms carry their own.
    add_pickling<X>(cls, pickle_name);
}
}  // namespace

void register_composites(py::module_& m) {
    composite_class<MixExp>(m, "MixExp", "MixExp");
    composite_class<EnvMix>(m, "EnvMix", "EnvMix");
    composite_class<EnvShift>(m, "EnvShift", "EnvShift");
    composite_class<EnvProd<float>>(m, "RealEnvProd", "EnvProd<REAL>");
    composite_class<EnvProd<cfloat>>(m, "COMPLEXEnvProd", "EnvProd<COMPLEX>");
    composite_class<EnvSum>(m, "EnvSum", "EnvSum");
}

}  // namespace wavemint::bindings
