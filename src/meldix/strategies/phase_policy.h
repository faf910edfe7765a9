#pragma once
// The greedy policy for diagonal gates: only gates stored as diagonals take part, groups are DiagonalGroupers
// that multiply diagonals, and candidates are ordered by one of three priorities. With a remote qubit list in
// force, only diagonal gates that touch a remote qubit are merged. The remote qubits are a qubit-set option.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/strategies/diagonal_grouper.h"
#include "meldix/strategies/greedy_policy_base.h"
#include "meldix/strategies/qubit_set_option.h"

namespace MELDIX_EXPORT meldix {

class PhasePolicy : public GreedyPolicyBase {
public:
    explicit PhasePolicy(Blank blank)
        : GreedyPolicyBase(blank), remote_qbits(nb::none()), remote_slice(nb::none()), priority(nb::none()) {}

    /// The base's steps with `qbit_limit`; `_remote_slice` and `remote_qbits` None; a slice given is stored in
    /// `_remote_slice`, any other value but None in `remote_qbits`; `priority` as given; and when the field
    /// `priority` is then None, "adding_cost" if the field `remote_qbits` is None, else "remote".
    void build(const Construction& steps, nb::object qbit_limit, nb::object remote_qbits, nb::object priority);

    /// `requires_diag()`: gates reach the policy with diagonal gates stored as their diagonal.
    static constexpr bool kRequiresDiag = true;
    /// `_get_owners_to_merge` orders a copy: the caller's list stays as it was.
    static constexpr bool kSortsCallersList = false;
    /// `_grouper_init` opens a DiagonalGrouper.
    using Grouper = DiagonalGrouper;
    /// Diagonal gates and entries, touching a remote qubit when a list is in force, take part.
    using Rules = kernels::DiagonalGates;
    /// Candidates are ordered by `priority`, "remote" included.
    static PriorityOption<PhasePolicy> priority_option();

    /// The remote qubits in force, or None for no restriction: the list given (itself, until the end of the
    /// first circuit), None when None or a slice was given, and inside a circuit's scope the slice's list.
    nb::object remote_qbits;
    /// `_remote_slice`: the slice given as `remote_qbits`, or None; never changed after construction.
    nb::object remote_slice;
    /// "small_groups", "adding_cost" or "remote"; by default "adding_cost" without a remote list and "remote"
    /// with one. Stored as given, read and checked at every candidate selection.
    nb::object priority;

    /// A new DiagonalGrouper with the current `qbit_limit` and `remote_qbits` (the same list object).
    nb::object grouper_init(nb::handle self) override;
    /// A diagonal gate that, when a remote list is in force, touches one of its qubits.
    bool can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits) override;
    /// A sorted copy by the priority's key; KeyError "Unknown priority: '...'" for a value outside the table.
    void order_candidates(nb::handle self, std::vector<Candidate>& candidates, nb::handle gate,
                          const QubitList& gate_qubits) override;

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<PhasePolicy, 3>& fields();
    /// The remote qubits are a qubit-set option, resolved per circuit in `setup_for_circuit`.
    static QubitSetOption<PhasePolicy> qubit_set();
};

namespace phase_fields {
inline const Field<PhasePolicy> remote_qbits{"remote_qbits", &PhasePolicy::remote_qbits};
inline const Field<PhasePolicy> remote_slice{"_remote_slice", &PhasePolicy::remote_slice};
inline const Field<PhasePolicy> priority{"priority", &PhasePolicy::priority};
inline const FieldList<PhasePolicy, 3> all{&remote_qbits, &remote_slice, &priority};
}  // namespace phase_fields
inline const FieldList<PhasePolicy, 3>& PhasePolicy::fields() { return phase_fields::all; }
inline PriorityOption<PhasePolicy> PhasePolicy::priority_option() { return {&phase_fields::priority, true}; }
inline QubitSetOption<PhasePolicy> PhasePolicy::qubit_set() {
    return {&phase_fields::remote_qbits, &phase_fields::remote_slice};
}

}  // namespace MELDIX_EXPORT meldix
