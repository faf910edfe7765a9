#pragma once
// Python subclasses may replace any operation of the built-in classes. C++ callers go through
// `calls_native` to decide between the C++ implementation (no Python call) and the replacement.
// Abstract operations make their class, and every subclass that does not replace them, refuse
// to be instantiated with a TypeError raised before any constructor code runs.

#include <nanobind/nanobind.h>

#include <initializer_list>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// Records the attributes `names` of the bound class `cls` as C++ implementations.
void register_native(nb::handle cls, std::initializer_list<const char*> names);

/// True when `obj`'s class resolves `name` (an interned string) to a registered C++ implementation.
bool calls_native(nb::handle obj, nb::handle name);

/// Marks the attributes `names` of the bound class `cls` as abstract (see the file comment).
void declare_abstract(nb::handle cls, std::initializer_list<const char*> names);

/// Makes direct Python subclasses of `cls` usable without calling its `__init__`: their C++ part
/// is zero-initialised as soon as they are created. Only for stateless classes without a vtable.
void allow_implicit_init(nb::handle cls);

/// Interned Python string, kept for the life of the process.
nb::handle interned(const char* text);

}  // namespace meldix
