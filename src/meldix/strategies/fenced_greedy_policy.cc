#include "meldix/strategies/fenced_greedy_policy.h"

#include "meldix/python.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

namespace {

nb::object given_or_new_list(nb::object value) { return truthy(value) ? value : nb::list(); }

}  // namespace

PartialBasicBundler::PartialBasicBundler(nb::object qbit_limit, nb::object blacklist)
    : BasicBundler(std::move(qbit_limit)), blacklist(given_or_new_list(std::move(blacklist))) {}

bool PartialBasicBundler::admits(nb::handle self, nb::handle gate, const QubitList& gate_qubits) {
    if (any_listed(gate_qubits.qubits, nb::object(blacklist))) return false;
    return BasicBundler::admits(self, gate, gate_qubits);
}

int PartialBasicBundler::traverse(visitproc visit, void* arg) const {
    Py_VISIT(blacklist.ptr());
    return BasicBundler::traverse(visit, arg);
}

void PartialBasicBundler::clear() {
    blacklist = nb::none();
    BasicBundler::clear();
}

FencedGreedyPolicy::FencedGreedyPolicy(nb::object qbit_limit, nb::object priority, nb::object blacklist_option)
    : GreedyPolicy(std::move(qbit_limit), std::move(priority)), blacklist(nb::list()), blacklist_slice(nb::none()) {
    // A slice always counts as given; any other value only when it is non-empty.
    if (is_slice(blacklist_option)) {
        blacklist_slice = std::move(blacklist_option);
    } else if (truthy(blacklist_option)) {
        blacklist = std::move(blacklist_option);
    }
}

nb::object FencedGreedyPolicy::grouper_init(nb::handle) {
    return make_instance<PartialBasicBundler>(nb::object(qbit_limit), nb::object(blacklist));
}

bool FencedGreedyPolicy::can_gate_be_merged(nb::handle, nb::handle, std::span<const Qubit> qubits) {
    return !any_listed(qubits, nb::object(blacklist));
}

std::vector<Candidate> FencedGreedyPolicy::ordered_candidates(nb::handle self, std::vector<Candidate> candidates,
                                                              nb::handle gate, const QubitList& gate_qubits) {
    const nb::object listed = blacklist;
    std::vector<Candidate> kept;
    for (Candidate& candidate : candidates) {
        if (!any_listed(candidate.qubits, listed)) kept.push_back(std::move(candidate));
    }
    return GreedyPolicy::ordered_candidates(self, std::move(kept), gate, gate_qubits);
}

int FencedGreedyPolicy::traverse(visitproc visit, void* arg) const {
    Py_VISIT(blacklist.ptr());
    Py_VISIT(blacklist_slice.ptr());
    return GreedyPolicy::traverse(visit, arg);
}

void FencedGreedyPolicy::clear() {
    blacklist = nb::none();
    blacklist_slice = nb::none();
    GreedyPolicy::clear();
}

}  // namespace meldix
