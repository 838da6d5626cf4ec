#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "module/bindings.h"
#include "module/graph_bytes.h"

namespace wavemint::bindings {

// __getstate__/__setstate__ for class X: the state is the serialized graph;
// restoring checks that its root is an X and copies it, sharing children,
// samples and cache key with the rebuilt root.
template <class X, class PyClass>
void add_pickling(PyClass& cls, const char* expected_name) {
    cls.def(py::pickle(
        [](const AbstractEnvelope& self) { return graph_bytes(self); },
        [expected_name](const py::bytes& state) {
            EnvHandle root = deserialize_graph(bytes_view(state));
            const X* x = dynamic_cast<const X*>(root.get());
            if (!x)
                throw std::runtime_error(std::string("Pickle deserialization failed: expected ") +
                                         expected_name);
            return std::make_shared<X>(*x);
        }));
}

}  // namespace wavemint::bindings
