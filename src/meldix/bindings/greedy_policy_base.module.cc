// Module vantle.meldix.strategies.greedy_policy_base: the greedy merging algorithm with its three hooks, and
// the per-circuit scope of qubit-set options that its policies share.

#include "meldix/strategies/greedy_policy_base.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/qubit_set_option.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(greedy_policy_base, m) {
    bindings::attach_module();
    m.attr("Gate") = nb::module_::import_("vantle.meldix.gate").attr("Gate");
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    nb::class_<QubitSetScope>(m, "_QubitSetScope", nb::is_final(), nb::type_slots(bindings::gc_slots<QubitSetScope>))
        .def("__enter__", [](QubitSetScope& self) { self.enter(); })
        .def("__exit__", [](QubitSetScope& self, nb::args) {
            self.exit();
            return false;
        });

    auto base = bindings::bind_policy<GreedyPolicyBase, Strategy>(
        m, "GreedyPolicyBase", nullptr, bindings::Init<nb::object>(), "qbit_limit"_a.none() = 4);
    // The hooks have no behaviour here: subclasses supply them.
    base.def("_grouper_init", [](nb::handle) {})
        .def(
            "_can_gate_be_merged", [](nb::handle, nb::handle) {}, "gate"_a.none())
        .def(
            "_get_owners_to_merge", [](nb::handle, nb::handle, nb::handle, nb::handle) {}, "circuit"_a.none(),
            "owner_indices"_a.none(), "gate"_a.none());
    declare_abstract(base, {"_grouper_init", "_can_gate_be_merged", "_get_owners_to_merge"});
    def_native(
        base, "_get_owners_to_merge_until_limit",
        [](nb::handle self, nb::handle circuit, nb::handle owner_indices, nb::handle gate) {
            return cpp_part<GreedyPolicyBase>(self).get_owners_to_merge_until_limit(self, circuit, owner_indices, gate);
        },
        "circuit"_a.none(), "owner_indices"_a.none(), "gate"_a.none());
    def_native(
        base, "_fuse_gates",
        [](nb::handle self, nb::handle circuit, nb::handle ownership_map, nb::handle indices, nb::handle gate) {
            return cpp_part<GreedyPolicyBase>(self).fuse_gates(self, circuit, ownership_map, indices, gate);
        },
        "circuit"_a.none(), "ownership_map"_a.none(), "indices_to_merge"_a.none(), "gate"_a.none());

    m.def("_add_unfused_gate_to_circuit", &add_unfused_gate_to_circuit, "circuit"_a.none(), "ownership_map"_a.none(),
          "gate"_a.none());
}
