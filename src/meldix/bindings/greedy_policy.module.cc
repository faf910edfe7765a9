// Module vantle.meldix.strategies.greedy_policy: the default merging policy.

#include "meldix/strategies/greedy_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/greedy_hooks.h"
#include "meldix/bindings/init.h"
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

    nb::class_<GreedyPolicy, GreedyPolicyBase> policy(m, "GreedyPolicy", nb::type_slots(bindings::gc_slots<Policy>));
    bindings::def_init<GreedyPolicy, nb::object, nb::object>(policy, "qbit_limit"_a.none() = 4,
                                                             "priority"_a.none() = "adding_cost");
    bindings::def_greedy_hooks<GreedyPolicy>(policy, true);
    bindings::def_object_field(policy, "priority", &GreedyPolicy::priority);
}
