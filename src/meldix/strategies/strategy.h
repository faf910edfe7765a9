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

/// Base of the built-in policies, which hold their options as Python objects: bindings pass
/// bindings::gc_slots<Policy> so that the collector sees those fields (a policy may sit in a cycle through
/// an option list or its Python subclass). Derived classes extend both operations with their own fields.
class Policy : public Strategy {
public:
    virtual ~Policy() = default;
    virtual int traverse(visitproc, void*) const { return 0; }
    virtual void clear() {}
};

/// The per-circuit scope of a policy that needs none: entering and leaving do nothing.
struct NullScope {};

}  // namespace MELDIX_EXPORT meldix
