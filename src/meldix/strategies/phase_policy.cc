#include "meldix/strategies/phase_policy.h"

#include "meldix/strategies/diagonal_grouper.h"
#include "meldix/strategies/priorities.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

PhasePolicy::PhasePolicy(nb::object qbit_limit, nb::object remote_option, nb::object priority_option)
    : GreedyPolicyBase(std::move(qbit_limit)), remote_qbits(nb::none()), remote_slice(nb::none()) {
    // Only None counts as absent: an empty list is a given list (which merges nothing).
    if (is_slice(remote_option)) {
        remote_slice = std::move(remote_option);
    } else if (!remote_option.is_none()) {
        remote_qbits = std::move(remote_option);
    }
    priority = std::move(priority_option);
    if (priority.is_none()) priority = nb::str(remote_qbits.is_none() ? "adding_cost" : "remote");
}

nb::object PhasePolicy::grouper_init(nb::handle) {
    return make_instance<DiagonalGrouper>(nb::object(qbit_limit), nb::object(remote_qbits));
}

bool PhasePolicy::can_gate_be_merged(nb::handle, nb::handle gate, std::span<const Qubit> qubits) {
    return is_phase_candidate(gate, qubits, nb::object(remote_qbits));
}

std::vector<Candidate> PhasePolicy::ordered_candidates(nb::handle, std::vector<Candidate> candidates, nb::handle,
                                                       const QubitList& gate_qubits) {
    const Priority order = read_priority(nb::object(priority), true);
    sort_by_priority(candidates, order, gate_qubits.qubits, nb::object(remote_qbits));
    return candidates;
}

int PhasePolicy::traverse(visitproc visit, void* arg) const {
    Py_VISIT(remote_qbits.ptr());
    Py_VISIT(remote_slice.ptr());
    Py_VISIT(priority.ptr());
    return GreedyPolicyBase::traverse(visit, arg);
}

void PhasePolicy::clear() {
    remote_qbits = nb::none();
    remote_slice = nb::none();
    priority = nb::none();
    GreedyPolicyBase::clear();
}

}  // namespace meldix
