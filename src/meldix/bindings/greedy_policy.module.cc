// Module vantle.meldix.strategies.greedy_policy: the default merging policy.

#include "meldix/strategies/greedy_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/module.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/grouper.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(greedy_policy, m) {
    bindings::attach_module();
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("GreedyPolicyBase") =
        nb::module_::import_("vantle.meldix.strategies.greedy_policy_base").attr("GreedyPolicyBase");

    // Each hook runs this class's own implementation, so that `super()` calls from subclasses reach exactly it.
    nb::class_<GreedyPolicy, GreedyPolicyBase> policy(m, "GreedyPolicy", nb::type_slots(bindings::gc_slots<Policy>));
    policy.def(nb::init<nb::object, nb::object>(), "qbit_limit"_a.none() = 4, "priority"_a.none() = "adding_cost");
    def_native(policy, "_grouper_init",
               [](nb::handle self) { return cpp_part<GreedyPolicy>(self).GreedyPolicy::grouper_init(self); });
    def_native(
        policy, "_can_gate_be_merged",
        [](nb::handle self, nb::handle gate) {
            return cpp_part<GreedyPolicy>(self).GreedyPolicy::can_gate_be_merged(self, gate, gate_qubits(gate).qubits);
        },
        "gate"_a.none());
    def_native(
        policy, "_get_owners_to_merge",
        [](nb::handle self, nb::handle circuit, nb::handle owner_indices, nb::handle gate) {
            GreedyPolicy& native = cpp_part<GreedyPolicy>(self);
            return get_owners_to_merge(
                self, circuit, owner_indices, gate, true,
                [&](std::vector<Candidate> candidates, nb::handle gate_object, const QubitList& gate_read) {
                    return native.GreedyPolicy::ordered_candidates(self, std::move(candidates), gate_object, gate_read);
                });
        },
        "circuit"_a.none(), "owner_indices"_a.none(), "gate"_a.none());
    bindings::def_object_field(policy, "priority", &GreedyPolicy::priority);
}
