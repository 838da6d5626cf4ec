#pragma once
// Loading an extension under another Python minor version must reach the
// version check in its PyInit function and fail with its ImportError, which
// names the version the extension was built for. The binding library refers
// to functions of the interpreter it is built for that the other supported
// version does not export; with strong references the dynamic loader would
// refuse the file before the check runs. Weak references resolve normally
// under the version built for. A 3.12 build refers to a 3.12 internal that
// 3.13 no longer exports; a 3.13 build to functions that 3.13 added.
// Included, after pybind11, by every extension of this project.
#include <pybind11/pybind11.h>

#if PY_VERSION_HEX < 0x030D0000
#pragma weak _PyThreadState_UncheckedGet
#else
#pragma weak PyThreadState_GetUnchecked
#pragma weak PyObject_ClearManagedDict
#pragma weak PyObject_VisitManagedDict
#endif
