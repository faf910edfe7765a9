// Module vantle.meldix.strategies.guarded_policy: merging of controlled gates on their target matrices.

#include "meldix/strategies/guarded_policy.h"

#include <nanobind/nanobind.h>

#include <string>

#include "meldix/bindings/docstrings.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/strategies/defaults.h"
#include "meldix/module_names.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/strategies/control_grouper.h"
#include "meldix/strategies/control_qubits.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(guarded_policy, m) {
    bindings::attach_module();
    m.doc() = "The guarded policy, GuardedPolicy: controlled gates merged on their target matrices by ControlGrouper.";
    // Both bases have to be bound first: BasicBundler for ControlGrouper and GreedyPolicyBase for
    // GuardedPolicy.
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("GreedyPolicyBase") =
        nb::module_::import_("vantle.meldix.strategies.greedy_policy_base").attr("GreedyPolicyBase");

    // Example: qbits [4, 1, 7] with nbctrls 1 give targets [1, 7] and, in the next function,
    // controls [4].
    bindings::def_plain(m, "_target_qbits", "(gate: Gate) -> list[int]", &target_qbits, "gate"_a.none(),
                        "A new list of the gate's qubits after its first nbctrls.");
    bindings::def_plain(m, "_ctrl_qbits", "(gate: Gate) -> list[int]", &ctrl_qbits, "gate"_a.none(),
                        "A new list of the gate's first nbctrls qubits.");

    // What `_as_subgate()` returns; only the grouper makes one.
    nb::class_<SubgateScope> scope(m, "_SubgateScope", nb::is_final(),
                                   nb::type_slots(bindings::gc_slots<SubgateScope>));
    bindings::def_method(scope, "__enter__", "(self) -> None", [](SubgateScope& self) { self.enter(); });
    // leave() runs on every exit, exception or not, so the controls always come back. Returning
    // false means the exception still propagates.
    bindings::def_method(
        scope, "__exit__", "(self, exc_type: type | None, exc_value: BaseException | None, traceback: object) -> bool",
        [](SubgateScope& self, nb::handle, nb::handle, nb::handle) {
            self.leave();
            return false;
        },
        "exc_type"_a.none(), "exc_value"_a.none(), "traceback"_a.none());

    namespace options = bindings::option_docs;
    // Only the text is built here: c_str() of this string is passed to bind_grouper while the
    // string is alive.
    const std::string grouper_text = bindings::doc(R"DOC(
The guarded policy's grouper: merges controlled gates whose control qubits are exactly its own (the
same qubits in the same order), multiplying only their target matrices, on the union of the
targets. The first gate fixes the group's control qubits for good.

control_only_qbits (required): qubits that may control the group but never be one of its
    targets; held as given.
)DOC") + options::qbit_limit_as_for_bundler(", controls included");
    // can_group and group are bound only when ControlGrouper declares admits and absorb itself.
    // Otherwise the inherited BasicBundler methods stay, and these entries go unread.
    auto grouper = bindings::bind_grouper<ControlGrouper, BasicBundler>(
        m, "ControlGrouper",
        {.cls = grouper_text.c_str(),
         .init = "An empty group with the control-only qubits and the limit qbit_limit; nothing is checked.",
         .can_group = bindings::doc(R"DOC(
False for a gate without controls, for one targeting a control-only qubit and, once the group
holds a gate, for one whose control qubits differ from the group's; otherwise BasicBundler's
answer.)DOC"),
         .group = bindings::doc(R"DOC(
Adopts `gate` into an empty group, as BasicBundler does; otherwise multiplies its target matrix in
on the union of the targets, inside _as_subgate(), after the group when `left` is true and
before it otherwise.)DOC")},
        bindings::Init<nb::object, nb::object>("(self, control_only_qbits: list[int], qbit_limit: int) -> None"),
        "control_only_qbits"_a.none(), "qbit_limit"_a.none() = defaults::kQbitLimit);
    // Example: a group with control [4] and targets [1, 7]. Inside the scope, qbits are [1, 7] and
    // ctrls []. If the targets grow to [1, 7, 2] meanwhile, leaving makes qbits [4, 1, 7, 2].
    bindings::def_method(
        grouper, "_as_subgate", "(self) -> AbstractContextManager",
        [](nb::handle self) {
            cpp_part<ControlGrouper>(self);
            // The scope holds its own reference to self, taken with nb::borrow, so the grouper
            // outlives any with block using it.
            return make_instance<SubgateScope>(nb::borrow(self));
        },
        bindings::doc(R"DOC(
A context manager that shows the group as its uncontrolled subgate: inside, `qbits` are the target
qubits and `ctrls` a new empty list; leaving puts the controls back and makes `qbits` the control qubits
followed by the targets as they stand then. Entering fails with ValueError, changing nothing, when the
control count does not fit the qubits.)DOC"));

    namespace names = module_globals::guarded_policy;
    // Comes after the two functions and ControlGrouper are all bound on m.
    bind_module_names(m, {&names::target_qbits, &names::ctrl_qbits, &names::ControlGrouper});
    // A slice is resolved per circuit. Example: slice(0, None, 2) on a circuit with nbqbits 5
    // selects [0, 2, 4] from range(5).
    const std::string policy_text = bindings::doc(R"DOC(
Merges controlled gates that have the very same control qubits, in the same order, by multiplying
only their target matrices.

control_only_qbits (required): qubits that may control a merged gate but never be one of its
    targets: a list of qubit indices, or a slice, which setup_for_circuit resolves against each
    circuit's qubits (outside that scope, a slice fails with TypeError at the first gate that has
    controls).
)DOC") + options::qbit_limit_of_greedy(false) + R"DOC(

Only gates with at least one control, none of whose targets is control-only, take part, and a gate
joins only an owner with exactly its control qubits. requires_ctrl() is True: the crawler hands the
policy gates with their control qubits. Every new group is a ControlGrouper.)DOC";
    // GuardedPolicy inherits apply from GreedyPolicyBase and supplies the three hooks. Its grouper
    // hook builds the ControlGrouper bound above, with the current qbit_limit.
    bindings::bind_policy<GuardedPolicy, GreedyPolicyBase>(
        m, "GuardedPolicy",
        {.cls = policy_text.c_str(),
         .init = "Stores the options as given (a slice is kept apart, for setup_for_circuit); nothing is checked.",
         .requires_ctrl = "True: the policy needs the control qubits of each gate.",
         .grouper_init = "A new ControlGrouper with the control-only qubits in force and the current qbit_limit.",
         .can_gate_be_merged = "True for a gate with at least one control, none of whose targets is control-only.",
         .get_owners_to_merge =
             "The owners with exactly the gate's control qubits, in a new list sorted by the qubits each would add\n"
             "(fewest first), passed to _get_owners_to_merge_until_limit; `owner_indices` is left as it is.",
         .setup_for_circuit = bindings::doc(R"DOC(
The per-circuit scope of `control_only_qbits` for `circuit`, a context manager. Entering it saves a
copy of the control-only qubits (nothing for None) and, when a slice was given, makes the list that
the slice selects from range(circuit.nbqbits) the control-only qubits in force; leaving it, on every
path, puts the saved value back. Entering fails and changes nothing with ValueError for a zero slice
step, AttributeError for a value without copy() (a tuple), RuntimeError when the scope is entered
already.)DOC")},
        bindings::Init<nb::object, nb::object>(
            "(self, control_only_qbits: list[int] | slice, qbit_limit: int) -> None"),
        "control_only_qbits"_a.none(), "qbit_limit"_a.none() = defaults::kQbitLimit);
}
