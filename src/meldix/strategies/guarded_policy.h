#pragma once
// The greedy policy for controlled gates: only gates with controls take part, a gate joins only the entry that
// has the very same control qubits (same order), and groups are ControlGroupers that merge target matrices.
// Control-only qubits, a qubit-set option, may control but never be the target of a merge.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/strategies/control_grouper.h"
#include "meldix/strategies/greedy_policy_base.h"
#include "meldix/strategies/qubit_set_option.h"

namespace MELDIX_EXPORT meldix {

class GuardedPolicy : public GreedyPolicyBase {
public:
    explicit GuardedPolicy(Blank blank)
        : GreedyPolicyBase(blank), control_only_qbits(nb::none()), control_only_slice(nb::none()) {}

    /// The base's steps with `qbit_limit`; `control_only_qbits` and `_control_only_qbits_slice` None; then a slice
    /// given is stored in `_control_only_qbits_slice`, any other value in `control_only_qbits`.
    void build(const Construction& steps, nb::object control_only_qbits, nb::object qbit_limit);

    /// `requires_ctrl()`: gates reach the policy with their control levels unwrapped.
    static constexpr bool kRequiresCtrl = true;
    /// `_get_owners_to_merge` orders a filtered copy: the caller's list stays as it was.
    static constexpr bool kSortsCallersList = false;
    /// `_grouper_init` opens a ControlGrouper.
    using Grouper = ControlGrouper;
    /// Controlled gates and entries with no control-only target take part, and only candidates of the gate's
    /// controls are kept.
    using Rules = kernels::ControlledGates;
    /// The candidates kept are ordered by the qubits each would add; the policy has no priority option.
    static constexpr kernels::Priority kPriority = kernels::Priority::kAddingCost;

    /// The control-only qubits in force: the value given (itself, until the end of the first circuit), None
    /// when a slice was given, and inside a circuit's scope the slice's list.
    nb::object control_only_qbits;
    /// `_control_only_qbits_slice`: the slice given, or None; never changed after construction.
    nb::object control_only_slice;

    /// A new ControlGrouper sharing the list in force, with the current `qbit_limit`.
    nb::object grouper_init(nb::handle self) override;
    /// A gate with at least one control, none of whose targets is control-only.
    bool can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits) override;
    /// The candidates with exactly the gate's control qubits, in a copy sorted by the qubits each would add.
    void order_candidates(nb::handle self, std::vector<Candidate>& candidates, nb::handle gate,
                          const QubitList& gate_qubits) override;

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<GuardedPolicy, 2>& fields();
    /// The control-only qubits are a qubit-set option, resolved per circuit in `setup_for_circuit`.
    static QubitSetOption<GuardedPolicy> qubit_set();
};

namespace guarded_fields {
inline const Field<GuardedPolicy> control_only_qbits{"control_only_qbits", &GuardedPolicy::control_only_qbits};
inline const Field<GuardedPolicy> control_only_slice{"_control_only_qbits_slice", &GuardedPolicy::control_only_slice};
inline const FieldList<GuardedPolicy, 2> all{&control_only_qbits, &control_only_slice};
}  // namespace guarded_fields
inline const FieldList<GuardedPolicy, 2>& GuardedPolicy::fields() { return guarded_fields::all; }
inline QubitSetOption<GuardedPolicy> GuardedPolicy::qubit_set() {
    return {&guarded_fields::control_only_qbits, &guarded_fields::control_only_slice};
}

}  // namespace MELDIX_EXPORT meldix
