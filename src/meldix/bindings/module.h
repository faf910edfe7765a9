#pragma once
// First step of every module's initialisation.

#include <nanobind/nanobind.h>

#include "meldix/python.h"

namespace meldix::bindings {

/// Shares this module's nanobind state with the object-model library.
inline void attach_module() { attach_nanobind(nanobind::detail::internals); }

}  // namespace meldix::bindings
