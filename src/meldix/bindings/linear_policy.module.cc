// Module vantle.meldix.strategies.linear_policy: runs of consecutive gates merged in circuit order.

#include "meldix/strategies/linear_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/module.h"
#include "meldix/bindings/policy_class.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(linear_policy, m) {
    bindings::attach_module();
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    bindings::bind_policy<LinearPolicy, Strategy>(m, "LinearPolicy", nullptr, bindings::Init<nb::object>(),
                                                  "qbit_limit"_a.none() = 4);
}
