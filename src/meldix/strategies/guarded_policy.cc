#include "meldix/strategies/guarded_policy.h"

#include <algorithm>

#include "meldix/strategies/control_grouper.h"
#include "meldix/strategies/priorities.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

namespace {

// The control qubits of an entry whose qubits were read as `qubits`: the first `nbctrls` of them.
std::span<const Qubit> controls_of(nb::handle entry, std::span<const Qubit> qubits) {
    return qubits.first(control_count(cpp_part<Gate>(entry).nbctrls(), qubits.size()));
}

}  // namespace

GuardedPolicy::GuardedPolicy(nb::object control_only_option, nb::object qbit_limit)
    : GreedyPolicyBase(std::move(qbit_limit)), control_only_qbits(nb::none()), control_only_slice(nb::none()) {
    if (is_slice(control_only_option)) {
        control_only_slice = std::move(control_only_option);
    } else {
        control_only_qbits = std::move(control_only_option);
    }
}

nb::object GuardedPolicy::grouper_init(nb::handle) {
    return make_instance<ControlGrouper>(nb::object(control_only_qbits), nb::object(qbit_limit));
}

bool GuardedPolicy::can_gate_be_merged(nb::handle, nb::handle gate, std::span<const Qubit> qubits) {
    const std::int64_t controls = cpp_part<Gate>(gate).nbctrls();
    if (controls < 1) return false;
    return !meets_any(control_only_qbits, qubits.subspan(control_count(controls, qubits.size())));
}

std::vector<Candidate> GuardedPolicy::ordered_candidates(nb::handle, std::vector<Candidate> candidates, nb::handle gate,
                                                         const QubitList& gate_qubits) {
    // Only the owner of the gate's controls can have the same control list (owners share no qubit), so at
    // most one candidate is kept; the sort keeps the order fixed for any hook that keeps more.
    const std::span<const Qubit> gate_controls = controls_of(gate, gate_qubits.qubits);
    std::vector<Candidate> kept;
    for (Candidate& candidate : candidates) {
        if (std::ranges::equal(controls_of(candidate.entry, candidate.qubits), gate_controls)) {
            kept.push_back(std::move(candidate));
        }
    }
    sort_by_priority(kept, Priority::kAddingCost, gate_qubits.qubits, nb::none());
    return kept;
}

int GuardedPolicy::traverse(visitproc visit, void* arg) const {
    Py_VISIT(control_only_qbits.ptr());
    Py_VISIT(control_only_slice.ptr());
    return GreedyPolicyBase::traverse(visit, arg);
}

void GuardedPolicy::clear() {
    control_only_qbits = nb::none();
    control_only_slice = nb::none();
    GreedyPolicyBase::clear();
}

}  // namespace meldix
