/*
 * Implements the default greedy policy. Construction stores `priority` after the base's
 * `qbit_limit`, and new groups open as BasicBundlers or as whatever the module name is now bound
 * to. Every gate takes part, and candidate owners are ordered by a priority that is reread at each
 * call.
 */
#include "meldix/strategies/greedy_policy.h"

#include "meldix/kernels/conditions.h"
#include "meldix/module_names.h"
#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/gate_view.h"
#include "meldix/strategies/priorities.h"

namespace meldix {

void GreedyPolicy::build(const Construction& steps, nb::object qbit_limit, nb::object given) {
    // The base's Python initialiser, when used, receives only `qbit_limit`. `priority` is stored
    // afterwards exactly as given and is not checked here.
    steps.base<GreedyPolicy>([&] { GreedyPolicyBase::build(steps, qbit_limit); },
                   [&](nb::handle init) { init(steps.self(), nb::arg("qbit_limit") = qbit_limit); });
    steps.set(greedy_fields::priority, *this, std::move(given));
}

nb::object GreedyPolicy::grouper_init(nb::handle self) {
    const ModuleName& bundler = module_globals::greedy_policy::BasicBundler;
    nb::object limit = limit_option().get(self, *this);
    // The native path makes an empty C++ grouper. A rebound name is called with `qbit_limit` as a
    // keyword.
    if (bundler.constructs_natively()) return make_instance<Grouper>(std::move(limit));
    return bundler.get()(nb::arg("qbit_limit") = limit);
}

bool GreedyPolicy::can_gate_be_merged(nb::handle, nb::handle gate, std::span<const Qubit> qubits) {
    // No qubit set is consulted here, so only the gate-side conditions of `Rules` decide.
    return Rules::takes_part(GateObjectView(gate, qubits), kernels::Unlisted());
}

void GreedyPolicy::order_candidates(nb::handle self, std::vector<Candidate>& candidates, nb::handle,
                                    const QubitList& gate_qubits) {
    const PriorityOption<GreedyPolicy> option = priority_option();
    // The priority is read and validated on every call. A change to `priority` between gates
    // therefore applies at the next selection, and an unknown value fails only when candidates are
    // ordered.
    const Priority order = read_priority(option.field->get(self, *this), option.with_remote);
    sort_by_priority(candidates, order, gate_qubits.qubits, nb::none());
}

int GreedyPolicy::for_each_field(const FieldVisitor& visit) {
    if (const int result = GreedyPolicyBase::for_each_field(visit)) return result;
    return visit_fields(greedy_fields::all, *this, visit);
}
static_assert(adds_exactly<GreedyPolicy, GreedyPolicyBase>(greedy_fields::all));

}  // namespace meldix
