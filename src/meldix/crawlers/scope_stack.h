#pragma once
// Python context managers entered one after another and left newest first, with the semantics of
// contextlib.ExitStack: a failure is offered to every scope still entered, a scope may suppress it,
// and a scope that fails while leaving replaces it (chained through __context__).

#include <nanobind/nanobind.h>

#include <vector>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class ScopeStack {
public:
    /// Enters `manager` and keeps it; a manager whose `__enter__` fails is not kept.
    void enter(nb::handle manager);

    /// Leaves every kept scope, newest first, with `failure` (an exception instance, or an invalid
    /// object for none) as the active exception; raises whatever is still active at the end.
    void leave(nb::object failure);

private:
    struct Scope {
        nb::object manager;
        nb::object exit;  ///< `__exit__` looked up on the manager's class, as the `with` statement does
    };
    std::vector<Scope> scopes_;
};

}  // namespace meldix
