/*
 * Builds the guarded policy and supplies its three greedy hooks. Construction runs the base step
 * with `qbit_limit`, clears both control-only fields, then stores the option in one of them
 * according to whether it is a slice. `grouper_init` and `can_gate_be_merged` read the
 * control-only qubits in force through `qubit_set()`. `order_candidates` keeps only candidates
 * whose controls match the gate's, then sorts them by adding cost.
 */
#include "meldix/strategies/guarded_policy.h"

#include <algorithm>

#include "meldix/kernels/conditions.h"
#include "meldix/module_names.h"
#include "meldix/strategies/control_grouper.h"
#include "meldix/strategies/gate_view.h"
#include "meldix/strategies/priorities.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

void GuardedPolicy::build(const Construction& steps, nb::object control_only_option, nb::object qbit_limit) {
    steps.base<GuardedPolicy>([&] { GreedyPolicyBase::build(steps, qbit_limit); },
                   [&](nb::handle init) { init(steps.self(), nb::arg("qbit_limit") = qbit_limit); });
    // Both fields are reset to None first, so only the one chosen below holds the option and the
    // other stays None.
    steps.set(guarded_fields::control_only_qbits, *this, nb::none());
    steps.set(guarded_fields::control_only_slice, *this, nb::none());
    if (is_slice(control_only_option)) {
        steps.set(guarded_fields::control_only_slice, *this, std::move(control_only_option));
    } else {
        steps.set(guarded_fields::control_only_qbits, *this, std::move(control_only_option));
    }
}

nb::object GuardedPolicy::grouper_init(nb::handle self) {
    const ModuleName& grouper = module_globals::guarded_policy::ControlGrouper;
    nb::object control_only = qubit_set().in_force->get(self, *this);
    nb::object limit = limit_option().get(self, *this);
    // When the module's ControlGrouper has been replaced, the replacement is called instead, with
    // the limit by keyword.
    if (grouper.constructs_natively()) return make_instance<Grouper>(std::move(control_only), std::move(limit));
    return grouper.get()(control_only, nb::arg("qbit_limit") = limit);
}

bool GuardedPolicy::can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits) {
    return Rules::takes_part(GateObjectView(gate, qubits),
                                          FieldListed(self, *qubit_set().in_force));
}

void GuardedPolicy::order_candidates(nb::handle, std::vector<Candidate>& candidates, nb::handle gate,
                                     const QubitList& gate_qubits) {
    // Each comparison reads the candidate's controls, then the gate's: `_ctrl_qbits(circuit[i]) == _ctrl_qbits(gate)`.
    Rules::keep_candidates(candidates, GateObjectView(gate, gate_qubits.qubits), entry_view, kernels::Unlisted());
    // Sorting runs after the filter, so only the kept candidates are ordered.
    sort_by_priority(candidates, kPriority, gate_qubits.qubits, nb::none());
}

int GuardedPolicy::for_each_field(const FieldVisitor& visit) {
    // A nonzero result from the base's visit stops the walk before this class's two fields are
    // visited.
    if (const int result = GreedyPolicyBase::for_each_field(visit)) return result;
    return visit_fields(guarded_fields::all, *this, visit);
}
static_assert(adds_exactly<GuardedPolicy, GreedyPolicyBase>(guarded_fields::all));

}  // namespace meldix
