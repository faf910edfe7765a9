// Module vantle.meldix.strategies.guarded_policy: merging of controlled gates on their target matrices.

#include "meldix/strategies/guarded_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/strategies/control_grouper.h"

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

    auto grouper = bindings::bind_grouper<ControlGrouper, BasicBundler>(
        m, "ControlGrouper", nullptr, bindings::Init<nb::object, nb::object>(), "control_only_qbits"_a.none(),
        "qbit_limit"_a.none() = 4);
    def_native(grouper, "_as_subgate", [](nb::handle self) {
        cpp_part<ControlGrouper>(self);
        return make_instance<SubgateScope>(nb::borrow(self));
    });

    bindings::bind_policy<GuardedPolicy, GreedyPolicyBase>(m, "GuardedPolicy", nullptr,
                                                           bindings::Init<nb::object, nb::object>(),
                                                           "control_only_qbits"_a.none(), "qbit_limit"_a.none() = 4);
}
