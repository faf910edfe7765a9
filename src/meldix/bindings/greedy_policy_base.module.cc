// Module vantle.meldix.strategies.greedy_policy_base: the greedy merging algorithm with its three hooks, and
// the per-circuit scope of qubit-set options that its policies share.

#include "meldix/strategies/greedy_policy_base.h"

#include <nanobind/nanobind.h>

#include <string>

#include "meldix/bindings/docstrings.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/module.h"
#include "meldix/strategies/defaults.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/qubit_set_option.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(greedy_policy_base, m) {
    // Runs before anything is bound, as in every module, so that the classes bound below share
    // nanobind's state with the object-model library.
    bindings::attach_module();
    m.doc() =
        "The greedy merging algorithm, GreedyPolicyBase, that the greedy, fenced, phase and guarded policies share.";
    // Importing these modules also binds Gate and Strategy. Strategy is the base that bind_policy
    // gives GreedyPolicyBase below, so it has to be bound before that call.
    m.attr("Gate") = nb::module_::import_("vantle.meldix.gate").attr("Gate");
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    // The context-manager type of the per-circuit qubit-set scope. nb::is_final stops Python code
    // from subclassing it, and gc_slots let Python's cycle collector reach what a scope holds.
    nb::class_<QubitSetScope> scope(m, "_QubitSetScope", nb::is_final(),
                                    nb::type_slots(bindings::gc_slots<QubitSetScope>));
    // Entering a scope that is already entered raises RuntimeError and changes nothing, as the
    // GuardedPolicy docs describe for setup_for_circuit.
    bindings::def_method(scope, "__enter__", "(self) -> None", [](QubitSetScope& self) { self.enter(); });
    // The exception type, value and traceback are accepted and ignored. Returning false means an
    // exception raised inside the with block is never swallowed, while exit() still restores the
    // saved value.
    bindings::def_method(scope, "__exit__", "(self, *args: object) -> bool", [](QubitSetScope& self, nb::args) {
        self.exit();
        return false;
    });

    // The hooks' names start with an underscore, which keeps them out of help(): the class text shows their lines.
    namespace options = bindings::option_docs;
    // Kept as a local std::string because .cls below takes text.c_str(), a pointer into this
    // string that is only valid while text lives.
    const std::string text = bindings::doc(R"DOC(
Base of the greedy policies (GreedyPolicy, FencedGreedyPolicy, PhasePolicy, GuardedPolicy): one merging
algorithm, with three hooks that each policy supplies.

)DOC") + options::qbit_limit_of_greedy(true) + R"DOC(

apply(circuit) walks the chunk once, keeping a working list of entries (gates left as they are, and
groups) and the owner of each qubit: the entry that may still be extended on it. A gate wider than
qbit_limit, or refused by _can_gate_be_merged, stays as it is and becomes the owner of its qubits,
ending the growth of the entries that owned them. Any other gate is fused by _fuse_gates with the
owners that _get_owners_to_merge picks (tried in its order, up to the first that would take the
group past qbit_limit) into one group, in which the gate acts after them.

The hooks _grouper_init, _can_gate_be_merged and _get_owners_to_merge are abstract here: a class
without all three cannot be instantiated (TypeError). A policy defines them as
    def _grouper_init)DOC" + bindings::kGrouperInitShape + "\n    def _can_gate_be_merged" +
                             bindings::kCanGateBeMergedShape + "\n    def _get_owners_to_merge" +
                             bindings::kOwnersShape;
    // Init<nb::object> accepts any object as qbit_limit without conversion. .none() lets None
    // through, and the default is defaults::kQbitLimit.
    auto base = bindings::bind_policy<GreedyPolicyBase, Strategy>(
        m, "GreedyPolicyBase",
        {.cls = text.c_str(),
         .init = "Stores qbit_limit as given; nothing is checked.",
         .apply = bindings::doc(R"DOC(
Merges the gates of the chunk `circuit` (a list or another mutable sequence of gates) in place, as
the class documentation describes. The chunk is rewritten only after its last gate, so a failure
leaves it as it was. RuntimeError when Python code run during the pass changed the chunk, which
then keeps that change.)DOC")},
        bindings::Init<nb::object>("(self, qbit_limit: int) -> None"), "qbit_limit"_a.none() = defaults::kQbitLimit);
    // The hooks have no behaviour here: subclasses supply them.
    bindings::def_plain(
        base, "_grouper_init", bindings::kGrouperInitShape, [](nb::handle) {},
        "Hook: a new, empty grouper (a GateGrouper) that opens a group. Abstract here.");
    // Like the other hooks, the bound body does nothing. declare_abstract below is what forces a
    // subclass to replace it.
    bindings::def_plain(
        base, "_can_gate_be_merged", bindings::kCanGateBeMergedShape, [](nb::handle, nb::handle) {}, "gate"_a.none(),
        "Hook: whether `gate`, an incoming gate or an entry of the working list, may take part in merging.\n"
        "Abstract here.");
    // Only the built-in policies' usual pattern is described here: a subclass may return any list
    // of indices, and _fuse_gates then takes exactly those.
    bindings::def_plain(
        base, "_get_owners_to_merge", bindings::kOwnersShape, [](nb::handle, nb::handle, nb::handle, nb::handle) {},
        "circuit"_a.none(), "owner_indices"_a.none(), "gate"_a.none(),
            bindings::doc(R"DOC(
Hook: the indices of the entries to fuse with `gate`, chosen among `owner_indices` (the positions, in
the working list `circuit`, of the owners of the gate's qubits). The built-in policies order them,
then return _get_owners_to_merge_until_limit of that order. Abstract here.)DOC"));
    // Must follow the three def_plain calls, since it names methods that are already bound.
    // Instantiating a class that still lacks any one of them raises TypeError.
    declare_abstract(base, {"_grouper_init", "_can_gate_be_merged", "_get_owners_to_merge"});
    bindings::def_method(
        base, "_get_owners_to_merge_until_limit", bindings::kOwnersShape,
        [](nb::handle self, nb::handle circuit, nb::handle owner_indices, nb::handle gate) {
            // self is passed along with its C++ part so that the C++ walk can call
            // _can_gate_be_merged and read qbit_limit as a Python subclass defines them. Example:
            // gate width 2, qbit_limit 4, owners adding 1 then 2 qubits gives count 2→3, accepted,
            // then 3+2=5>4, stop, so one index is returned.
            return cpp_part<GreedyPolicyBase>(self).get_owners_to_merge_until_limit(self, circuit, owner_indices, gate);
        },
        "circuit"_a.none(), "owner_indices"_a.none(), "gate"_a.none(),
        bindings::doc(R"DOC(
Walks `owner_indices` in order, passes over the entries of `circuit` that _can_gate_be_merged refuses,
counts the qubits each other entry adds outside `gate` (starting from the gate's width) and stops at the
first entry that takes the count past qbit_limit. Returns a new list of the accepted indices; changes
none of its arguments.)DOC"));
    bindings::def_method(
        base, "_fuse_gates",
        "(self, circuit: list[Gate], ownership_map: dict[int, int], indices_to_merge: list[int], gate: Gate) -> "
        "GateGrouper",
        [](nb::handle self, nb::handle circuit, nb::handle ownership_map, nb::handle indices, nb::handle gate) {
            // Example: indices_to_merge [1, 3] removes entry 3 first, so entry 1's position is
            // still valid when it goes. Entry 1 then becomes the group, with the gate acting after
            // it and entry 3.
            return cpp_part<GreedyPolicyBase>(self).fuse_gates(self, circuit, ownership_map, indices, gate);
        },
        "circuit"_a.none(), "ownership_map"_a.none(), "indices_to_merge"_a.none(), "gate"_a.none(),
        bindings::doc(R"DOC(
Removes the entries at `indices_to_merge` from the working list `circuit`, highest index first,
renumbering `ownership_map` (qubit to entry index), and returns the group of `gate` (acting after) and
those entries (acting before): the chosen entry with the lowest index, or a new grouper from
_grouper_init when none is chosen. When the group refuses one of them: RuntimeError
"Trying to group a gate that cannot be grouped. This should not happen".)DOC"));

    // Example: ownership_map {0: 2, 1: 2} and a gate on qubit 1 appended as entry 5 gives {1: 5}.
    // Qubit 0 is left without an owner, because entry 2 loses all its ownership.
    bindings::def_plain(m, "_add_unfused_gate_to_circuit",
                        "(circuit: list[Gate], ownership_map: dict[int, int], gate: Gate) -> None",
                        &add_unfused_gate_to_circuit, "circuit"_a.none(), "ownership_map"_a.none(), "gate"_a.none(),
          "Appends `gate` to the working list `circuit` as an entry of its own, owning all its qubits in\n"
          "`ownership_map`; every former owner of one of them loses all of its ownership.");
    // Comes after the function is defined on m, and hands bind_module_names the module_globals
    // entry for it.
    bind_module_names(m, {&module_globals::greedy_policy_base::add_unfused_gate_to_circuit});
}
