// Module vantle.meldix.strategies.linear_policy: runs of consecutive gates merged in circuit order.

#include "meldix/strategies/linear_policy.h"

#include <nanobind/nanobind.h>

#include <string>

#include "meldix/bindings/docstrings.h"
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
    // BasicBundler is the bundler that replaces each run. It is imported and bound before
    // bind_module_names receives its module_globals entry.
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    bind_module_names(m, {&module_globals::linear_policy::BasicBundler});
    // Strategy must be bound before LinearPolicy names it as its base.
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    namespace options = bindings::option_docs;
    // A local std::string, because .cls takes policy_text.c_str(), which is only valid while the
    // string lives.
    const std::string policy_text = bindings::doc(R"DOC(
Merges runs of consecutive gates, in circuit order.

)DOC") + options::qbit_limit_of_linear() + R"DOC(

A run of two gates or more is replaced by its bundler. Gates are never reordered, and a merged gate
is never extended later.)DOC";
    // qbit_limit is stored as given, None included through .none(), with defaults::kQbitLimit when
    // omitted. A merged run is never reopened by later gates.
    bindings::bind_policy<LinearPolicy, Strategy>(
        m, "LinearPolicy",
        {.cls = policy_text.c_str(),
         .init = "Stores qbit_limit as given; nothing is checked.",
         .apply = bindings::doc(R"DOC(
Rewrites the chunk `circuit` (a list or another mutable sequence of gates) in place, each run of
two gates or more by its bundler. RuntimeError when Python code run meanwhile changed a list
chunk, which then keeps that change.)DOC")},
        bindings::Init<nb::object>("(self, qbit_limit: int) -> None"), "qbit_limit"_a.none() = defaults::kQbitLimit);
}
