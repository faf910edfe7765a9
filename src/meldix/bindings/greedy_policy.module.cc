// Module vantle.meldix.strategies.greedy_policy: the default merging policy.

#include "meldix/strategies/greedy_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/module.h"
#include "meldix/bindings/policy_class.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(greedy_policy, m) {
    bindings::attach_module();
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("GreedyPolicyBase") =
        nb::module_::import_("vantle.meldix.strategies.greedy_policy_base").attr("GreedyPolicyBase");

    bindings::bind_policy<GreedyPolicy, GreedyPolicyBase>(
        m, "GreedyPolicy", nullptr, bindings::Init<nb::object, nb::object>(), "qbit_limit"_a.none() = 4,
        "priority"_a.none() = "adding_cost");
}
