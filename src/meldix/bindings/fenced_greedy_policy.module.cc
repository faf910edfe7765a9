// Module vantle.meldix.strategies.fenced_greedy_policy: the greedy policy with a blacklist of qubits.

#include "meldix/strategies/fenced_greedy_policy.h"

#include <nanobind/nanobind.h>

#include <string>

#include "meldix/bindings/docstrings.h"
#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/strategies/defaults.h"
#include "meldix/module_names.h"
#include "meldix/bindings/policy_class.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

// Runs once, when Python imports the module. The grouper class is bound and entered into
// module_globals before the policy, whose _grouper_init builds _PartialBasicBundler instances.
NB_MODULE(fenced_greedy_policy, m) {
    bindings::attach_module();
    m.doc() = "The greedy policy with a blacklist of qubits, FencedGreedyPolicy, and its grouper.";
    // Importing the modules of BasicBundler and GreedyPolicy registers both classes with nanobind,
    // which needs a base class bound before any class that names it as its base. The attributes
    // also re-export the two classes from this module.
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("GreedyPolicy") = nb::module_::import_("vantle.meldix.strategies.greedy_policy").attr("GreedyPolicy");
    // Imported only for its side effect of binding the scope class; the returned module object is
    // dropped.
    nb::module_::import_("vantle.meldix.strategies.greedy_policy_base");  // the scope class

    namespace options = bindings::option_docs;
    // The option line comes from option_docs, so the default it states is defaults::kQbitLimit,
    // the value passed below. The string must outlive bind_grouper, which is handed only its
    // c_str().
    const std::string grouper_text = bindings::doc(R"DOC(
A BasicBundler that refuses any gate acting on a blacklisted qubit: the fenced greedy policy's groups.

)DOC") + options::qbit_limit_as_for_bundler() + R"DOC(
blacklist (default None): the qubits refused: the list given when it is non-empty (held itself,
    not copied), else a new empty list.)DOC";
    // Both options are taken as plain objects that accept None. Called with no arguments, the
    // grouper gets qbit_limit defaults::kQbitLimit and blacklist None, which the docstring says
    // becomes a new empty list.
    bindings::bind_grouper<PartialBasicBundler, BasicBundler>(
        m, "_PartialBasicBundler",
        {.cls = grouper_text.c_str(),
         .init = "An empty group with the limit qbit_limit and the blacklist; nothing is checked.",
         .can_group = "False when any qubit of `gate`, controls included, is blacklisted; otherwise BasicBundler's\n"
                      "answer."},
        bindings::Init<nb::object, nb::object>("(self, qbit_limit: int, blacklist: list[int] | None) -> None"),
        "qbit_limit"_a.none() = defaults::kQbitLimit, "blacklist"_a.none() = nb::none());
    bind_module_names(m, {&module_globals::fenced_greedy_policy::PartialBasicBundler});
    // qbit_limit_of_greedy(false) leaves out the "read at each use" clause that GreedyPolicy's
    // text carries, and priority_of_fenced refers back to GreedyPolicy for the priorities.
    const std::string policy_text = bindings::doc(R"DOC(
The greedy policy with a blacklist: a gate on a blacklisted qubit is never merged and stays as a fence
that no merge crosses, and no group ever holds a blacklisted qubit.

)DOC") + options::qbit_limit_of_greedy(false) + "\n" + options::priority_of_fenced() + R"DOC(
blacklist (default None): the qubits never merged: a list of qubit indices, or a slice, which
    setup_for_circuit resolves against each circuit's qubits (outside that scope a slice
    blacklists nothing). None or an empty list blacklists nothing.

Every new group is a _PartialBasicBundler over the blacklist.)DOC";
    // Each of the three options accepts None, and each default is the constant the docstring's
    // option lines print. The blacklist defaults to None, which blacklists nothing.
    bindings::bind_policy<FencedGreedyPolicy, GreedyPolicy>(
        m, "FencedGreedyPolicy",
        {.cls = policy_text.c_str(),
         .init = "Stores the options as given (a slice is kept apart, for setup_for_circuit); nothing is checked.",
         .grouper_init = "A new _PartialBasicBundler with the current qbit_limit and blacklist.",
         .can_gate_be_merged = "True when none of the gate's qubits, controls included, is blacklisted.",
         .get_owners_to_merge = bindings::doc(R"DOC(
The owners that hold no blacklisted qubit, in a new list sorted by the priority, passed to
_get_owners_to_merge_until_limit; `owner_indices` is left as it is. KeyError
"Unknown priority: '<name>'" for an unknown priority.)DOC"),
         .setup_for_circuit = bindings::doc(R"DOC(
The per-circuit scope of `blacklist` for `circuit`, a context manager. Entering it saves a copy of
the blacklist and, when a slice was given, makes the list that the slice selects from
range(circuit.nbqbits) the blacklist in force; leaving it, on every path, puts the saved value back.
Entering fails and changes nothing with ValueError for a zero slice step, AttributeError for a
blacklist without copy() (a tuple), RuntimeError when the scope is entered already.)DOC")},
        bindings::Init<nb::object, nb::object, nb::object>(
            "(self, qbit_limit: int, priority: str, blacklist: list[int] | slice | None) -> None"),
        "qbit_limit"_a.none() = defaults::kQbitLimit,
        "priority"_a.none() = defaults::kPriority, "blacklist"_a.none() = nb::none());
}
