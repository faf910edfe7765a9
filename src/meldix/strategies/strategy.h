#pragma once
// The merging-policy interface. The crawler drives policies only through their Python attributes
// (`requires_ctrl`, `requires_diag`, `setup_for_circuit`, `apply`), so Python and C++ policies mix freely.

#include <nanobind/nanobind.h>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// Base of every policy. Stateless and without a vtable: a Python subclass that never calls
/// `Strategy.__init__` still has a valid C++ part.
struct Strategy {};

/// The per-circuit scope of a policy that needs none: entering and leaving do nothing.
struct NullScope {};

}  // namespace meldix
