#pragma once
#include <string_view>

#include "core/huge_pages.h"
#include "graph/deserialize.h"
#include "graph/serialize.h"
#include "module/bindings.h"

namespace wavemint::bindings {

// The serialized bytes of a graph as a new bytes object, written straight
// into it (a long train serializes to tens of megabytes: no intermediate
// copy, and its pages advised for huge pages before they are first touched).
inline py::bytes graph_bytes(const AbstractEnvelope& root) {
    const SerializedGraph parts = serialize_parts(root);
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(parts.size()));
    if (!out) throw py::error_already_set();
    char* data = PyBytes_AS_STRING(out);
    if (parts.size() >= kHugeBlock) advise_huge_pages(data, parts.size());
    parts.copy_to(data);
    return py::reinterpret_steal<py::bytes>(out);
}

// The contents of a bytes object, read in place; it stays alive and
// unchanged for the call that reads it.
inline std::string_view bytes_view(const py::bytes& b) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(b.ptr(), &data, &size) != 0) throw py::error_already_set();
    return std::string_view(data, static_cast<size_t>(size));
}

}  // namespace wavemint::bindings
