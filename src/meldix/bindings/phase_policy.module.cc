// Module vantle.meldix.strategies.phase_policy: merging of diagonal gates as products of their diagonals.

#include "meldix/strategies/phase_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/greedy_hooks.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/diagonal_grouper.h"
#include "meldix/strategies/qubit_set_option.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

namespace {

// Each method runs this class's own implementation (a qualified call), so that `super()` calls from Python
// subclasses reach exactly it.
void bind_diagonal_grouper(nb::module_& m) {
    nb::class_<DiagonalGrouper, BasicBundler> grouper(m, "DiagonalGrouper", nb::type_slots(bindings::gc_slots<Gate>));
    bindings::def_init<DiagonalGrouper, nb::object, nb::object>(grouper, "qbit_limit"_a.none() = 4,
                                                                "remote_qbits"_a.none() = nb::none());
    def_native(
        grouper, "can_group",
        [](nb::handle self, nb::handle gate) {
            return cpp_part<DiagonalGrouper>(self).DiagonalGrouper::admits(self, gate, gate_qubits(gate));
        },
        "gate"_a.none());
    // `left` is required but never read: the product of two diagonals does not depend on their order.
    def_native(
        grouper, "group",
        [](nb::handle self, nb::handle gate, nb::handle) {
            cpp_part<DiagonalGrouper>(self).DiagonalGrouper::absorb(self, gate, gate_qubits(gate), false);
        },
        "gate"_a.none(), "left"_a.none());
    bindings::def_object_field(grouper, "remote_qbits", &DiagonalGrouper::remote_qbits);
}

void bind_phase_policy(nb::module_& m) {
    nb::class_<PhasePolicy, GreedyPolicyBase> policy(m, "PhasePolicy", nb::type_slots(bindings::gc_slots<Policy>));
    bindings::def_init<PhasePolicy, nb::object, nb::object, nb::object>(
        policy, "qbit_limit"_a.none() = 4, "remote_qbits"_a.none() = nb::none(), "priority"_a.none() = nb::none());
    def_native_static(policy, "requires_diag", [] { return true; });
    bindings::def_greedy_hooks<PhasePolicy>(policy, false);
    bindings::def_qubit_set_scope(policy, &PhasePolicy::remote_qbits, &PhasePolicy::remote_slice);
    bindings::def_object_field(policy, "remote_qbits", &PhasePolicy::remote_qbits);
    bindings::def_object_field(policy, "_remote_slice", &PhasePolicy::remote_slice);
    bindings::def_object_field(policy, "priority", &PhasePolicy::priority);
}

}  // namespace

NB_MODULE(phase_policy, m) {
    bindings::attach_module();
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");

    m.attr("GreedyPolicyBase") =
        nb::module_::import_("vantle.meldix.strategies.greedy_policy_base").attr("GreedyPolicyBase");

    bind_diagonal_grouper(m);
    bind_phase_policy(m);
}
