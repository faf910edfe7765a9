#pragma once
// The merging-policy interface. The crawler drives policies only through their Python attributes
// (`requires_ctrl`, `requires_diag`, `setup_for_circuit`, `apply`), so Python and C++ policies mix freely.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/fields.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// Base of every policy. Stateless and without a vtable: a Python subclass that never calls
/// `Strategy.__init__` still has a valid C++ part.
struct Strategy {};

/// Base of the built-in policies, which hold their options as Python objects (fields.h): bindings pass
/// bindings::gc_slots<Policy> so that the collector sees those fields (a policy may sit in a cycle through
/// an option list or its Python subclass). Derived classes extend `for_each_field` with their own fields.
class Policy : public Strategy {
public:
    virtual ~Policy() = default;
    /// Walks the fields, base classes' first.
    virtual int for_each_field(const FieldVisitor&) { return 0; }
    int traverse(visitproc visit, void* arg) const { return traverse_fields(*this, visit, arg); }
    void clear() { clear_fields(*this); }
};

/// The per-circuit scope of a policy that needs none: entering and leaving do nothing.
struct NullScope {};

}  // namespace MELDIX_EXPORT meldix
