#pragma once
#include <string>

#include "module/bindings.h"

namespace wavemint::bindings {

// __init__ and __setstate__ that refuse an object already initialised.
//
// Called again on a live object (`r.__init__(...)`, `r.__setstate__(bytes of
// another class)`), the binding library's own forms keep the object as it is
// and report nothing, so Python code could believe it changed an envelope,
// which never changes once built. refuse_reinit wraps a class's __init__ and
// __setstate__ so that this raises TypeError and leaves the object as it
// was. Pickle, copy and deepcopy call them on new objects only, so nothing
// that works is refused. The wrappers show the wrapped methods' signatures
// and docstrings.
void refuse_reinit(py::object cls);

}  // namespace wavemint::bindings
