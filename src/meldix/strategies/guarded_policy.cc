#include "meldix/strategies/guarded_policy.h"

#include <algorithm>

#include "meldix/strategies/control_grouper.h"
#include "meldix/strategies/priorities.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

namespace {

// The control qubits of an entry whose qubits were read as `qubits`: the first `nbctrls` of them.
std::span<const Qubit> controls_of(nb::handle entry, std::span<const Qubit> qubits) {
    return qubits.first(control_count(gate_nbctrls(entry), qubits.size()));
}

}  // namespace

void GuardedPolicy::build(const Construction& steps, nb::object control_only_option, nb::object qbit_limit) {
    GreedyPolicyBase::build(steps, std::move(qbit_limit));
    steps.set(guarded_fields::control_only_qbits, *this, nb::none());
    steps.set(guarded_fields::control_only_slice, *this, nb::none());
    if (is_slice(control_only_option)) {
        steps.set(guarded_fields::control_only_slice, *this, std::move(control_only_option));
    } else {
        steps.set(guarded_fields::control_only_qbits, *this, std::move(control_only_option));
    }
}

nb::object GuardedPolicy::grouper_init(nb::handle self) {
    nb::object control_only = guarded_fields::control_only_qbits.get(self, *this);
    return make_instance<ControlGrouper>(std::move(control_only), greedy_base_fields::qbit_limit.get(self, *this));
}

bool GuardedPolicy::can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits) {
    const std::int64_t controls = gate_nbctrls(gate);
    if (controls < 1) return false;
    const std::span<const Qubit> targets = qubits.subspan(control_count(controls, qubits.size()));
    return !meets_any(self, guarded_fields::control_only_qbits, targets);
}

void GuardedPolicy::order_candidates(nb::handle, std::vector<Candidate>& candidates, nb::handle gate,
                                     const QubitList& gate_qubits) {
    // Only the owner of the gate's controls can have the same control list (owners share no qubit), so at
    // most one candidate is kept; the sort keeps the order fixed for any hook that keeps more.
    const std::span<const Qubit> gate_controls = controls_of(gate, gate_qubits.qubits);
    std::erase_if(candidates, [&](const Candidate& candidate) {
        return !std::ranges::equal(controls_of(candidate.entry, candidate.qubits), gate_controls);
    });
    sort_by_priority(candidates, Priority::kAddingCost, gate_qubits.qubits, nb::none());
}

int GuardedPolicy::for_each_field(const FieldVisitor& visit) {
    if (const int result = GreedyPolicyBase::for_each_field(visit)) return result;
    return visit_fields(guarded_fields::all, *this, visit);
}
static_assert(adds_exactly<GuardedPolicy, GreedyPolicyBase>(guarded_fields::all));

}  // namespace meldix
