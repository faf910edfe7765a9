#include "meldix/strategies/greedy_policy.h"

#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/priorities.h"

namespace meldix {

GreedyPolicy::GreedyPolicy(nb::object qbit_limit, nb::object priority)
    : GreedyPolicyBase(std::move(qbit_limit)), priority(std::move(priority)) {}

nb::object GreedyPolicy::grouper_init(nb::handle) { return make_instance<BasicBundler>(nb::object(qbit_limit)); }

bool GreedyPolicy::can_gate_be_merged(nb::handle, nb::handle, std::span<const Qubit>) { return true; }

std::vector<Candidate> GreedyPolicy::ordered_candidates(nb::handle, std::vector<Candidate> candidates, nb::handle,
                                                        const QubitList& gate_qubits) {
    sort_by_priority(candidates, read_priority(nb::object(priority), false), gate_qubits.qubits, nb::none());
    return candidates;
}

int GreedyPolicy::traverse(visitproc visit, void* arg) const {
    Py_VISIT(priority.ptr());
    return GreedyPolicyBase::traverse(visit, arg);
}

void GreedyPolicy::clear() {
    priority = nb::none();
    GreedyPolicyBase::clear();
}

}  // namespace meldix
