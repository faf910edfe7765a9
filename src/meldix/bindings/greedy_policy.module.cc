// Module vantle.meldix.strategies.greedy_policy: the default merging policy.

#include "meldix/strategies/greedy_policy.h"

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

// Runs once at import. GreedyPolicyBase's module is imported before bind_policy names that class
// as GreedyPolicy's base, since nanobind needs a base class bound first.
NB_MODULE(greedy_policy, m) {
    bindings::attach_module();
    m.doc() = "The default merging policy, GreedyPolicy.";
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    // BasicBundler is entered into module_globals for this module; the docstring says each new
    // group GreedyPolicy makes is a BasicBundler.
    bind_module_names(m, {&module_globals::greedy_policy::BasicBundler});
    m.attr("GreedyPolicyBase") =
        nb::module_::import_("vantle.meldix.strategies.greedy_policy_base").attr("GreedyPolicyBase");

    namespace options = bindings::option_docs;
    // qbit_limit_of_greedy(true) adds that the limit is read at each use, a clause the fenced
    // policy's text leaves out.
    const std::string policy_text = bindings::doc(R"DOC(
The default merging policy: every gate on at most qbit_limit qubits is merged with the groups that own
its qubits, tried in the order of a priority.

)DOC") + options::qbit_limit_of_greedy(true) + "\n" + options::priority_of_greedy() + R"DOC(

Every new group is a BasicBundler; the algorithm is GreedyPolicyBase's.)DOC";
    // Both options accept None, and each takes its default from defaults.h, the same constants the
    // option lines above print.
    bindings::bind_policy<GreedyPolicy, GreedyPolicyBase>(
        m, "GreedyPolicy",
        {.cls = policy_text.c_str(),
         .init = "Stores both options as given; neither is checked here.",
         .grouper_init = "A new, empty BasicBundler with the current qbit_limit.",
         .can_gate_be_merged = "True: every gate and every entry may take part.",
         .get_owners_to_merge = bindings::doc(R"DOC(
Sorts `owner_indices` in place by the priority, then returns
_get_owners_to_merge_until_limit(circuit, owner_indices, gate). KeyError
"Unknown priority: '<name>'" for an unknown priority.)DOC")},
        bindings::Init<nb::object, nb::object>("(self, qbit_limit: int, priority: str) -> None"),
        "qbit_limit"_a.none() = defaults::kQbitLimit, "priority"_a.none() = defaults::kPriority);
}
