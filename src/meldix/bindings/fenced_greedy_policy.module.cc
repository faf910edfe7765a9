// Module vantle.meldix.strategies.fenced_greedy_policy: the greedy policy with a blacklist of qubits.

#include "meldix/strategies/fenced_greedy_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/policy_class.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(fenced_greedy_policy, m) {
    bindings::attach_module();
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("GreedyPolicy") = nb::module_::import_("vantle.meldix.strategies.greedy_policy").attr("GreedyPolicy");
    nb::module_::import_("vantle.meldix.strategies.greedy_policy_base");  // the scope class

    bindings::bind_grouper<PartialBasicBundler, BasicBundler>(
        m, "_PartialBasicBundler", nullptr, bindings::Init<nb::object, nb::object>(), "qbit_limit"_a.none() = 4,
        "blacklist"_a.none() = nb::none());
    bindings::bind_policy<FencedGreedyPolicy, GreedyPolicy>(
        m, "FencedGreedyPolicy", nullptr, bindings::Init<nb::object, nb::object, nb::object>(),
        "qbit_limit"_a.none() = 4, "priority"_a.none() = "adding_cost", "blacklist"_a.none() = nb::none());
}
