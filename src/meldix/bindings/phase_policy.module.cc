// Module vantle.meldix.strategies.phase_policy: merging of diagonal gates as products of their diagonals.

#include "meldix/strategies/phase_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/strategies/diagonal_grouper.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(phase_policy, m) {
    bindings::attach_module();
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("GreedyPolicyBase") =
        nb::module_::import_("vantle.meldix.strategies.greedy_policy_base").attr("GreedyPolicyBase");

    bindings::bind_grouper<DiagonalGrouper, BasicBundler>(
        m, "DiagonalGrouper", nullptr, bindings::Init<nb::object, nb::object>(), "qbit_limit"_a.none() = 4,
        "remote_qbits"_a.none() = nb::none());
    bindings::bind_policy<PhasePolicy, GreedyPolicyBase>(
        m, "PhasePolicy", nullptr, bindings::Init<nb::object, nb::object, nb::object>(), "qbit_limit"_a.none() = 4,
        "remote_qbits"_a.none() = nb::none(), "priority"_a.none() = nb::none());
}
