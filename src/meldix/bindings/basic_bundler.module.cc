// Module vantle.meldix.strategies.basic_bundler: the base grouper and its product on the union of qubits.

#include "meldix/strategies/basic_bundler.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(basic_bundler, m) {
    bindings::attach_module();
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("GateGrouper") = nb::module_::import_("vantle.meldix.strategies.grouper").attr("GateGrouper");

    // Each method runs this class's own implementation (a qualified call), so that `super()` calls from
    // Python subclasses and derived groupers reach exactly it.
    nb::class_<BasicBundler, GateGrouper> bundler(m, "BasicBundler", nb::type_slots(bindings::gc_slots<Gate>));
    bindings::def_init<BasicBundler, nb::object>(bundler, "qbit_limit"_a.none() = 4);
    def_native(
        bundler, "can_group",
        [](nb::handle self, nb::handle gate) {
            return cpp_part<BasicBundler>(self).BasicBundler::admits(self, gate, gate_qubits(gate));
        },
        "gate"_a.none());
    def_native(
        bundler, "_group_right",
        [](nb::handle self, nb::handle matrix, nb::handle qbits) {
            cpp_part<BasicBundler>(self).multiply_in(self, kernels::Side::kRight, matrix, read_qubits(qbits));
        },
        "matrix"_a.none(), "qbits"_a.none(), "Group from the right\nA <- AG");
    def_native(
        bundler, "_group_left",
        [](nb::handle self, nb::handle matrix, nb::handle qbits) {
            cpp_part<BasicBundler>(self).multiply_in(self, kernels::Side::kLeft, matrix, read_qubits(qbits));
        },
        "matrix"_a.none(), "qbits"_a.none(), "Group from the left\nA <- GA");
    def_native(
        bundler, "group",
        [](nb::handle self, nb::handle gate, nb::handle left) {
            BasicBundler& native = cpp_part<BasicBundler>(self);
            const bool after = truthy(left);
            native.BasicBundler::absorb(self, gate, gate_qubits(gate), after);
        },
        "gate"_a.none(), "left"_a.none());
    bindings::def_object_field(bundler, "_limit", &BasicBundler::limit);
}
