// Module vantle.meldix.strategies.phase_policy: merging of diagonal gates as products of their diagonals.

#include "meldix/strategies/phase_policy.h"

#include <nanobind/nanobind.h>

#include <string>

#include "meldix/bindings/docstrings.h"
#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/strategies/defaults.h"
#include "meldix/module_names.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/strategies/diagonal_grouper.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

// Builds the Python module for the phase policy, which binds DiagonalGrouper on BasicBundler and
// PhasePolicy on GreedyPolicyBase. Both base classes are fetched as module attributes before
// either class is bound. Each docstring is put together from shared option texts and local prose,
// and is held in a string that lives until binding ends. The grouper's name is registered before
// the policy is bound; the policy makes a new DiagonalGrouper for each group.
NB_MODULE(phase_policy, m) {
    bindings::attach_module();
    m.doc() = "The phase policy, PhasePolicy: diagonal gates merged by DiagonalGrouper as products of their diagonals.";
    // numpy is put on the module as np. Loading this module therefore imports numpy, and fails
    // when numpy cannot be imported.
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    // The policy is bound on this class, so the import has to succeed before the bind_policy call
    // below.
    m.attr("GreedyPolicyBase") =
        nb::module_::import_("vantle.meldix.strategies.greedy_policy_base").attr("GreedyPolicyBase");

    namespace options = bindings::option_docs;
    // The qbit_limit wording comes from the shared bundler option, and remote_qbits is described
    // here. Unlike the policy, the grouper has no slice case.
    const std::string grouper_text = bindings::doc(R"DOC(
The phase policy's grouper: merges diagonal gates as products of their diagonals. It is diagonal from
construction on, and its `data` is always the diagonal of the product of the gates it absorbed.

)DOC") + options::qbit_limit_as_for_bundler() + R"DOC(
remote_qbits (default None): None, or a list of qubit indices one of which every admitted gate must
    touch; held as given, never changed.)DOC";
    // Both constructor arguments take None. qbit_limit defaults to kQbitLimit and remote_qbits to
    // None, which restricts no gate. The doc members are listed in GrouperDocs order, with group
    // documented here because this grouper multiplies diagonals.
    bindings::bind_grouper<DiagonalGrouper, BasicBundler>(
        m, "DiagonalGrouper",
        {.cls = grouper_text.c_str(),
         .init = "An empty diagonal group with the limit qbit_limit and the remote qubits; nothing is checked.",
         .can_group = "False for a gate not stored as a diagonal or, when remote_qbits is a list, touching none of\n"
                      "its qubits; otherwise BasicBundler's answer.",
         .group = bindings::doc(R"DOC(
Adopts `gate` into an empty group; otherwise multiplies the two full diagonals entry by entry on
the merged qubits (the group's qubits that the gate lacks, then the gate's). Diagonals commute,
so `left` is not read. ValueError for a stored diagonal that does not fit its qubits or a
repeated qubit, MemoryError for a result too large; the group then still stands for the same
operator.)DOC")},
        bindings::Init<nb::object, nb::object>("(self, qbit_limit: int, remote_qbits: list[int] | None) -> None"),
        "qbit_limit"_a.none() = defaults::kQbitLimit, "remote_qbits"_a.none() = nb::none());
    // Only the grouper's name is registered for this module; the policy class is not in the list.
    bind_module_names(m, {&module_globals::phase_policy::DiagonalGrouper});
    // The priority text is placed after remote_qbits. The closing paragraph about requires_diag
    // matches the requires_diag doc given to bind_policy below.
    const std::string policy_text = bindings::doc(R"DOC(
Merges diagonal gates only, as products of their diagonals.

)DOC") + options::qbit_limit_of_phase() + R"DOC(
remote_qbits (default None): None merges every diagonal gate; a list of qubit indices merges only
    the gates that touch one of them (an empty list merges nothing); a slice is resolved against
    each circuit's qubits by setup_for_circuit (outside that scope it restricts nothing).
)DOC" + options::priority_of_phase() + R"DOC(

requires_diag() is True: the crawler hands the policy diagonal gates stored as their diagonals.
Every new group is a DiagonalGrouper.)DOC";
    // The three constructor arguments are all objects that accept None. Only qbit_limit has a
    // numeric default; remote_qbits and priority default to None, and per the init doc a None
    // priority is replaced by the default priority.
    bindings::bind_policy<PhasePolicy, GreedyPolicyBase>(
        m, "PhasePolicy",
        {.cls = policy_text.c_str(),
         .init = "Stores the options as given (a slice is kept apart, for setup_for_circuit), and the default\n"
                 "priority when priority is None; nothing is checked.",
         .requires_diag = "True: the policy needs diagonal gates stored as their diagonals.",
         .grouper_init = "A new DiagonalGrouper with the current qbit_limit and remote_qbits.",
         .can_gate_be_merged = "True for a gate stored as a diagonal that, when remote qubits are in force, touches\n"
                               "one of them.",
         .get_owners_to_merge =
             "The owners in a new list sorted by the priority, passed to _get_owners_to_merge_until_limit;\n"
             "`owner_indices` is left as it is. KeyError \"Unknown priority: '<name>'\" for an unknown priority.",
         .setup_for_circuit = bindings::doc(R"DOC(
The per-circuit scope of `remote_qbits` for `circuit`, a context manager. Entering it saves a copy
of the remote qubits (nothing for None) and, when a slice was given, makes the list that the slice
selects from range(circuit.nbqbits) the remote qubits in force; leaving it, on every path, puts the
saved value back. Entering fails and changes nothing with ValueError for a zero slice step,
AttributeError for a value without copy() (a tuple), RuntimeError when the scope is entered
already.)DOC")},
        bindings::Init<nb::object, nb::object, nb::object>(
            "(self, qbit_limit: int, remote_qbits: list[int] | slice | None, priority: str | None) -> None"),
        "qbit_limit"_a.none() = defaults::kQbitLimit,
        "remote_qbits"_a.none() = nb::none(), "priority"_a.none() = nb::none());
}
