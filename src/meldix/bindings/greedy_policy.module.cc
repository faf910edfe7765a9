// Module vantle.meldix.strategies.greedy_policy: the default merging policy.

#include "meldix/strategies/greedy_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/module.h"
#include "meldix/strategies/defaults.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/module_names.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(greedy_policy, m) {
    bindings::attach_module();
    m.doc() = "The default merging policy, GreedyPolicy.";
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    bind_module_names(m, {&module_globals::greedy_policy::BasicBundler});
    m.attr("GreedyPolicyBase") =
        nb::module_::import_("vantle.meldix.strategies.greedy_policy_base").attr("GreedyPolicyBase");

    bindings::bind_policy<GreedyPolicy, GreedyPolicyBase>(
        m, "GreedyPolicy",
        {.cls =
             "The default merging policy: every gate on at most qbit_limit qubits is merged with the groups that own\n"
             "its qubits, tried in the order of a priority.\n\n"
             "qbit_limit (default 4): the largest number of distinct qubits, controls included, of a merged gate,\n"
             "    and the widest gate that takes part in merging. Stored as given and read at each use, never\n"
             "    checked.\n"
             "priority (default 'adding_cost'): the order in which the owners of an incoming gate's qubits are\n"
             "    tried:\n"
             "    'adding_cost': fewest qubits outside the incoming gate first;\n"
             "    'small_groups': fewest qubits first.\n"
             "    Owners that tie keep the order in which they were met along the gate's qubits. Stored as given:\n"
             "    an unknown name fails with KeyError \"Unknown priority: '<name>'\" at the first candidate\n"
             "    selection (the first gate that takes part in merging), not here.\n\n"
             "Every new group is a BasicBundler; the algorithm is GreedyPolicyBase's.",
         .init = "Stores both options as given; neither is checked here.",
         .grouper_init = "A new, empty BasicBundler with the current qbit_limit.",
         .can_gate_be_merged = "True: every gate and every entry may take part.",
         .get_owners_to_merge = "Sorts `owner_indices` in place by the priority, then returns\n"
                                "_get_owners_to_merge_until_limit(circuit, owner_indices, gate). KeyError\n"
                                "\"Unknown priority: '<name>'\" for an unknown priority."},
        bindings::Init<nb::object, nb::object>("(self, qbit_limit: int, priority: str) -> None"),
        "qbit_limit"_a.none() = defaults::kQbitLimit, "priority"_a.none() = defaults::kPriority);
}
