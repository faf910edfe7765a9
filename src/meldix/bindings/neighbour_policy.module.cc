// Module vantle.meldix.strategies.neighbour_policy: gates of a target width absorb the neighbouring gates that
// act only on their qubits.

#include "meldix/strategies/neighbour_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/strategies/adjacent_grouper.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(neighbour_policy, m) {
    bindings::attach_module();
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    auto grouper = bindings::bind_grouper<AdjacentGrouper, BasicBundler>(m, "AdjacentGrouper", nullptr);
    grouper.def(
        "__init__",
        [](nb::pointer_and_handle<AdjacentGrouper> self, nb::handle gate) {
            bindings::require_own_init<AdjacentGrouper>(self.h);
            AdjacentGrouper::construct(self.h, self.p, gate);
        },
        "gate"_a.none());
    def_native(grouper, "has_remaining_fusing_qbits",
               [](nb::handle self) { return cpp_part<AdjacentGrouper>(self).has_remaining(self); });
    def_native(grouper, "reset_remaining_fusing_qbits",
               [](nb::handle self) { cpp_part<AdjacentGrouper>(self).reset_remaining(self); });

    m.def(
        "meldix_pass",
        [](nb::handle circuit, nb::handle main_gate_index, nb::handle fused_gate, nb::handle forward) {
            return int_list(meldix_pass(circuit, main_gate_index, fused_gate, truthy(forward)));
        },
        "circuit"_a.none(), "main_gate_index"_a.none(), "fused_gate"_a.none(), "forward"_a.none() = true);

    bindings::bind_policy<NeighbourPolicy, Strategy>(m, "NeighbourPolicy", nullptr,
                                                     bindings::Init<nb::object, nb::object>(),
                                                     "nbqbits_target"_a.none() = 2, "qbit_limit"_a.none() = 4);
}
