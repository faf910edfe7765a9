/*
 * Builds PhasePolicy and supplies its greedy hooks. `build` runs the base construction first, then
 * splits the single remote option between two fields and settles `priority`. The hooks read fields
 * on every call rather than caching them: `grouper_init` takes the current limit and remote list,
 * `can_gate_be_merged` defers to the diagonal rules, and `order_candidates` re-reads and re-checks
 * `priority` before sorting. The field walk visits the base's fields before these three.
 */
#include "meldix/strategies/phase_policy.h"

#include "meldix/kernels/conditions.h"
#include "meldix/module_names.h"
#include "meldix/strategies/diagonal_grouper.h"
#include "meldix/strategies/gate_view.h"
#include "meldix/strategies/priorities.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

void PhasePolicy::build(const Construction& steps, nb::object qbit_limit, nb::object remote_option,
                        nb::object priority_option) {
    steps.base<PhasePolicy>([&] { GreedyPolicyBase::build(steps, qbit_limit); },
                   [&](nb::handle init) { init(steps.self(), nb::arg("qbit_limit") = qbit_limit); });
    // Both fields are reset to None first, so a given option ends up in exactly one of them.
    steps.set(phase_fields::remote_slice, *this, nb::none());
    steps.set(phase_fields::remote_qbits, *this, nb::none());
    // Only None counts as absent: an empty list is a given list (which merges nothing).
    if (is_slice(remote_option)) {
        steps.set(phase_fields::remote_slice, *this, std::move(remote_option));
    } else if (!remote_option.is_none()) {
        steps.set(phase_fields::remote_qbits, *this, std::move(remote_option));
    }
    steps.set(phase_fields::priority, *this, std::move(priority_option));
    // The default follows the fields as they stand, not the arguments.
    if (steps.get(phase_fields::priority, *this).is_none()) {
        // This reads the field, not the argument, so a slice leaves it None:
        // `remote_qbits=slice(0, 2)` with no priority defaults to "adding_cost", while `[0, 1]`
        // defaults to "remote".
        const bool remote = !steps.get(phase_fields::remote_qbits, *this).is_none();
        const std::string_view name = kernels::priority_name(remote ? Priority::kRemote : Priority::kAddingCost);
        steps.set(phase_fields::priority, *this, nb::str(name.data(), name.size()));
    }
}

nb::object PhasePolicy::grouper_init(nb::handle self) {
    const ModuleName& grouper = module_globals::phase_policy::DiagonalGrouper;
    nb::object limit = limit_option().get(self, *this);
    nb::object remote = qubit_set().in_force->get(self, *this);
    // The grouper is built in C++ when possible; otherwise the Python class is called with keyword
    // arguments.
    if (grouper.constructs_natively()) return make_instance<Grouper>(std::move(limit), std::move(remote));
    return grouper.get()(nb::arg("qbit_limit") = limit, nb::arg("remote_qbits") = remote);
}

bool PhasePolicy::can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits) {
    // The qubit set is read when the rule first asks about it, after the gate's fields it asks about before.
    return Rules::takes_part(GateObjectView(gate, qubits),
                                          ListedWhenAsked(self, *this, *qubit_set().in_force));
}

void PhasePolicy::order_candidates(nb::handle self, std::vector<Candidate>& candidates, nb::handle,
                                   const QubitList& gate_qubits) {
    const PriorityOption<PhasePolicy> option = priority_option();
    // `with_remote` is true, so "remote" is accepted here.
    const Priority order = read_priority(option.field->get(self, *this), option.with_remote);
    sort_by_priority(candidates, order, gate_qubits.qubits, qubit_set().in_force->get(self, *this));
}

int PhasePolicy::for_each_field(const FieldVisitor& visit) {
    // A nonzero visitor result from the base fields stops the walk before this class's fields.
    if (const int result = GreedyPolicyBase::for_each_field(visit)) return result;
    return visit_fields(phase_fields::all, *this, visit);
}
static_assert(adds_exactly<PhasePolicy, GreedyPolicyBase>(phase_fields::all));

}  // namespace meldix
