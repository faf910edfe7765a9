// Module vantle.meldix.strategies.guarded_policy: merging of controlled gates on their target matrices.

#include "meldix/strategies/guarded_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/greedy_hooks.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/control_grouper.h"
#include "meldix/strategies/qubit_set_option.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(guarded_policy, m) {
    bindings::attach_module();
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("GreedyPolicyBase") =
        nb::module_::import_("vantle.meldix.strategies.greedy_policy_base").attr("GreedyPolicyBase");

    m.def("_target_qbits", &target_qbits, "gate"_a.none());
    m.def("_ctrl_qbits", &ctrl_qbits, "gate"_a.none());

    // What `_as_subgate()` returns; only the grouper makes one.
    nb::class_<SubgateScope> scope(m, "_SubgateScope", nb::is_final(),
                                   nb::type_slots(bindings::gc_slots<SubgateScope>));
    scope.def("__enter__", [](SubgateScope& self) { self.enter(); })
        .def(
            "__exit__",
            [](SubgateScope& self, nb::handle, nb::handle, nb::handle) {
                self.leave();
                return false;
            },
            "exc_type"_a.none(), "exc_value"_a.none(), "traceback"_a.none());

    // Qualified calls, as in the bundler's module, so that `super()` calls from Python subclasses reach
    // exactly this class's rule.
    nb::class_<ControlGrouper, BasicBundler> grouper(m, "ControlGrouper", nb::type_slots(bindings::gc_slots<Gate>));
    bindings::def_init<ControlGrouper, nb::object, nb::object>(grouper, "control_only_qbits"_a.none(),
                                                               "qbit_limit"_a.none() = 4);
    def_native(
        grouper, "can_group",
        [](nb::handle self, nb::handle gate) {
            return cpp_part<ControlGrouper>(self).ControlGrouper::admits(self, gate, gate_qubits(gate));
        },
        "gate"_a.none());
    def_native(
        grouper, "group",
        [](nb::handle self, nb::handle gate, nb::handle left) {
            ControlGrouper& native = cpp_part<ControlGrouper>(self);
            const bool after = truthy(left);
            native.ControlGrouper::absorb(self, gate, gate_qubits(gate), after);
        },
        "gate"_a.none(), "left"_a.none());
    def_native(grouper, "_as_subgate", [](nb::handle self) {
        cpp_part<ControlGrouper>(self);
        return make_instance<SubgateScope>(nb::borrow(self));
    });
    bindings::def_object_field(grouper, "control_only_qbits", &ControlGrouper::control_only_qbits);

    nb::class_<GuardedPolicy, GreedyPolicyBase> policy(m, "GuardedPolicy", nb::type_slots(bindings::gc_slots<Policy>));
    bindings::def_init<GuardedPolicy, nb::object, nb::object>(policy, "control_only_qbits"_a.none(),
                                                              "qbit_limit"_a.none() = 4);
    def_native_static(policy, "requires_ctrl", [] { return true; });
    bindings::def_greedy_hooks<GuardedPolicy>(policy, false);
    bindings::def_qubit_set_scope(policy, &GuardedPolicy::control_only_qbits, &GuardedPolicy::control_only_slice);
    bindings::def_object_field(policy, "control_only_qbits", &GuardedPolicy::control_only_qbits);
    bindings::def_object_field(policy, "_control_only_qbits_slice", &GuardedPolicy::control_only_slice);
}
