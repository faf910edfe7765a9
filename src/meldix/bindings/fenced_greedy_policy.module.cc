// Module vantle.meldix.strategies.fenced_greedy_policy: the greedy policy with a blacklist of qubits.

#include "meldix/strategies/fenced_greedy_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/strategies/defaults.h"
#include "meldix/module_names.h"
#include "meldix/bindings/policy_class.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(fenced_greedy_policy, m) {
    bindings::attach_module();
    m.doc() = "The greedy policy with a blacklist of qubits, FencedGreedyPolicy, and its grouper.";
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("GreedyPolicy") = nb::module_::import_("vantle.meldix.strategies.greedy_policy").attr("GreedyPolicy");
    nb::module_::import_("vantle.meldix.strategies.greedy_policy_base");  // the scope class

    bindings::bind_grouper<PartialBasicBundler, BasicBundler>(
        m, "_PartialBasicBundler",
        {.cls = "A BasicBundler that refuses any gate acting on a blacklisted qubit: the fenced greedy policy's "
                "groups.\n\n"
                "qbit_limit (default 4): as for BasicBundler.\n"
                "blacklist (default None): the qubits refused: the list given when it is non-empty (held itself,\n"
                "    not copied), else a new empty list.",
         .init = "An empty group with the limit qbit_limit and the blacklist; nothing is checked.",
         .can_group = "False when any qubit of `gate`, controls included, is blacklisted; otherwise BasicBundler's\n"
                      "answer."},
        bindings::Init<nb::object, nb::object>("(self, qbit_limit: int, blacklist: list[int] | None) -> None"),
        "qbit_limit"_a.none() = defaults::kQbitLimit, "blacklist"_a.none() = nb::none());
    bind_module_names(m, {&module_globals::fenced_greedy_policy::PartialBasicBundler});
    bindings::bind_policy<FencedGreedyPolicy, GreedyPolicy>(
        m, "FencedGreedyPolicy",
        {.cls =
             "The greedy policy with a blacklist: a gate on a blacklisted qubit is never merged and stays as a fence\n"
             "that no merge crosses, and no group ever holds a blacklisted qubit.\n\n"
             "qbit_limit (default 4): the largest number of distinct qubits, controls included, of a merged gate,\n"
             "    and the widest gate that takes part in merging. Stored as given, never checked.\n"
             "priority (default 'adding_cost'): the order in which the owners of an incoming gate's qubits are\n"
             "    tried, as for GreedyPolicy:\n"
             "    'adding_cost': fewest qubits outside the incoming gate first;\n"
             "    'small_groups': fewest qubits first.\n"
             "    An unknown name fails with KeyError \"Unknown priority: '<name>'\" at the first candidate\n"
             "    selection, not here.\n"
             "blacklist (default None): the qubits never merged: a list of qubit indices, or a slice, which\n"
             "    setup_for_circuit resolves against each circuit's qubits (outside that scope a slice\n"
             "    blacklists nothing). None or an empty list blacklists nothing.\n\n"
             "Every new group is a _PartialBasicBundler over the blacklist.",
         .init = "Stores the options as given (a slice is kept apart, for setup_for_circuit); nothing is checked.",
         .grouper_init = "A new _PartialBasicBundler with the current qbit_limit and blacklist.",
         .can_gate_be_merged = "True when none of the gate's qubits, controls included, is blacklisted.",
         .get_owners_to_merge =
             "The owners that hold no blacklisted qubit, in a new list sorted by the priority, passed to\n"
             "_get_owners_to_merge_until_limit; `owner_indices` is left as it is. KeyError\n"
             "\"Unknown priority: '<name>'\" for an unknown priority.",
         .setup_for_circuit =
             "The per-circuit scope of `blacklist` for `circuit`, a context manager. Entering it saves a copy of\n"
             "the blacklist and, when a slice was given, makes the list that the slice selects from\n"
             "range(circuit.nbqbits) the blacklist in force; leaving it, on every path, puts the saved value back.\n"
             "Entering fails and changes nothing with ValueError for a zero slice step, AttributeError for a\n"
             "blacklist without copy() (a tuple), RuntimeError when the scope is entered already."},
        bindings::Init<nb::object, nb::object, nb::object>(
            "(self, qbit_limit: int, priority: str, blacklist: list[int] | slice | None) -> None"),
        "qbit_limit"_a.none() = defaults::kQbitLimit,
        "priority"_a.none() = defaults::kPriority, "blacklist"_a.none() = nb::none());
}
