// Module vantle.meldix.strategies.fenced_greedy_policy: the greedy policy with a blacklist of qubits.

#include "meldix/strategies/fenced_greedy_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/greedy_hooks.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/qubit_set_option.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(fenced_greedy_policy, m) {
    bindings::attach_module();
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("GreedyPolicy") = nb::module_::import_("vantle.meldix.strategies.greedy_policy").attr("GreedyPolicy");
    nb::module_::import_("vantle.meldix.strategies.greedy_policy_base");  // the scope class

    nb::class_<PartialBasicBundler, BasicBundler> bundler(m, "_PartialBasicBundler",
                                                          nb::type_slots(bindings::gc_slots<Gate>));
    bindings::def_init<PartialBasicBundler, nb::object, nb::object>(bundler, "qbit_limit"_a.none() = 4,
                                                                    "blacklist"_a.none() = nb::none());
    def_native(
        bundler, "can_group",
        [](nb::handle self, nb::handle gate) {
            return cpp_part<PartialBasicBundler>(self).PartialBasicBundler::admits(self, gate, gate_qubits(gate));
        },
        "gate"_a.none());
    bindings::def_object_field(bundler, "blacklist", &PartialBasicBundler::blacklist);

    nb::class_<FencedGreedyPolicy, GreedyPolicy> policy(m, "FencedGreedyPolicy",
                                                        nb::type_slots(bindings::gc_slots<Policy>));
    bindings::def_init<FencedGreedyPolicy, nb::object, nb::object, nb::object>(
        policy, "qbit_limit"_a.none() = 4, "priority"_a.none() = "adding_cost", "blacklist"_a.none() = nb::none());
    bindings::def_greedy_hooks<FencedGreedyPolicy>(policy, false);
    bindings::def_qubit_set_scope(policy, &FencedGreedyPolicy::blacklist, &FencedGreedyPolicy::blacklist_slice);
    bindings::def_object_field(policy, "blacklist", &FencedGreedyPolicy::blacklist);
    bindings::def_object_field(policy, "_blacklist_slice", &FencedGreedyPolicy::blacklist_slice);
}
