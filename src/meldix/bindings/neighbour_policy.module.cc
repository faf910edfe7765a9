// Module vantle.meldix.strategies.neighbour_policy: gates of a target width absorb the neighbouring gates that
// act only on their qubits.

#include "meldix/strategies/neighbour_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/policy.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/adjacent_grouper.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(neighbour_policy, m) {
    bindings::attach_module();
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    // Methods run this class's own implementation (a qualified call), so that `super()` calls reach it.
    nb::class_<AdjacentGrouper, BasicBundler> grouper(m, "AdjacentGrouper", nb::type_slots(bindings::gc_slots<Gate>));
    grouper.def(
        "__init__",
        [](nb::pointer_and_handle<AdjacentGrouper> self, nb::handle gate) {
            bindings::require_own_init<AdjacentGrouper>(self.h);
            const QubitList seed_qubits = gate_qubits(gate);
            new (self.p) AdjacentGrouper(seed_qubits.size());
            // Ready before the seed goes in: `group`, possibly replaced in Python, works on the instance.
            nb::inst_mark_ready(self.h);
            self.p->adopt(self.h, gate, seed_qubits);
        },
        "gate"_a.none());
    def_native(
        grouper, "can_group",
        [](nb::handle self, nb::handle gate) {
            return cpp_part<AdjacentGrouper>(self).AdjacentGrouper::admits(self, gate, gate_qubits(gate));
        },
        "gate"_a.none());
    def_native(grouper, "has_remaining_fusing_qbits",
               [](nb::handle self) { return cpp_part<AdjacentGrouper>(self).has_remaining(); });
    def_native(grouper, "reset_remaining_fusing_qbits",
               [](nb::handle self) { cpp_part<AdjacentGrouper>(self).reset_remaining(); });
    bindings::def_object_field(grouper, "_remaining_fusing_qbits", &AdjacentGrouper::remaining);

    m.def(
        "meldix_pass",
        [](nb::handle circuit, nb::handle main_gate_index, nb::handle fused_gate, nb::handle forward) {
            return int_list(meldix_pass(circuit, main_gate_index, fused_gate, truthy(forward)));
        },
        "circuit"_a.none(), "main_gate_index"_a.none(), "fused_gate"_a.none(), "forward"_a.none() = true);

    auto policy = bindings::bind_policy<NeighbourPolicy>(m, "NeighbourPolicy");
    policy.def(
        "__init__",
        [](nb::pointer_and_handle<NeighbourPolicy> self, nb::object nbqbits_target, nb::handle qbit_limit) {
            bindings::require_own_init<NeighbourPolicy>(self.h);
            // The limit serves this test alone and is not kept.
            if (assertions_enabled()) {
                const int within = PyObject_RichCompareBool(nbqbits_target.ptr(), qbit_limit.ptr(), Py_LE);
                if (within < 0) throw nb::python_error();
                if (!within) raise_assertion();
            }
            new (self.p) NeighbourPolicy(std::move(nbqbits_target));
        },
        "nbqbits_target"_a.none() = 2, "qbit_limit"_a.none() = 4);
    bindings::def_option(policy, "nbqbits_target", &NeighbourPolicy::nbqbits_target);
}
