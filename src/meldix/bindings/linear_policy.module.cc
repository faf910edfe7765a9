// Module vantle.meldix.strategies.linear_policy: runs of consecutive gates merged in circuit order.

#include "meldix/strategies/linear_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/module.h"
#include "meldix/strategies/defaults.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/module_names.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(linear_policy, m) {
    bindings::attach_module();
    m.doc() = "The linear policy, LinearPolicy: runs of consecutive gates merged in circuit order.";
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    bind_module_names(m, {&module_globals::linear_policy::BasicBundler});
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    bindings::bind_policy<LinearPolicy, Strategy>(
        m, "LinearPolicy",
        {.cls = "Merges runs of consecutive gates, in circuit order.\n\n"
                "qbit_limit (default 4): the limit of every BasicBundler the policy opens: a run takes the next gate\n"
                "    while that gate shares a qubit with the run and the run then spans at most qbit_limit distinct\n"
                "    qubits, controls included. Stored as given and read when each run starts, never checked.\n\n"
                "A run of two gates or more is replaced by its bundler. Gates are never reordered, and a merged gate\n"
                "is never extended later.",
         .init = "Stores qbit_limit as given; nothing is checked.",
         .apply = "Rewrites the chunk `circuit` (a list or another mutable sequence of gates) in place, each run of\n"
                  "two gates or more by its bundler. RuntimeError when Python code run meanwhile changed a list\n"
                  "chunk, which then keeps that change."},
        bindings::Init<nb::object>("(self, qbit_limit: int) -> None"), "qbit_limit"_a.none() = defaults::kQbitLimit);
}
