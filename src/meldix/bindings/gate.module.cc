// Module vantle.meldix.gate: the gate record, the gate and circuit builders and the diagonality test.

#include "meldix/gate.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gate_constructor.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/pickle.h"
#include "meldix/circuit_builder.h"
#include "meldix/gate_builder.h"
#include "meldix/host.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(gate, m) {
    bindings::attach_module();
    bind_host_gate_model();
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("Circuit") = host().Circuit;
    m.attr("circ_to_np") = host().circ_to_np;
    m.attr("ctrl") = host().ctrl;
    m.attr("extract_one_ctrl") = host().extract_one_ctrl;
    m.attr("np_to_circ") = host().np_to_circ;
    m.attr("datamodel") = host().datamodel;
    namespace names = module_globals::gate;
    bind_module_names(m, {&names::Circuit, &names::circ_to_np, &names::ctrl, &names::extract_one_ctrl,
                          &names::np_to_circ, &names::datamodel});
    bind_module_names(host().datamodel, {&module_globals::datamodel::Op, &module_globals::datamodel::OpType,
                                         &module_globals::datamodel::GateDefinition});

    m.def("is_diagonal", &meldix::is_diagonal, "matrix"_a.none(),
          "Exact test: True when every off-diagonal entry is zero.");

    m.attr("GateBuilderException") = create_gate_builder_exception();
    bind_module_names(m, {&names::is_diagonal, &names::GateBuilderException});

    nb::class_<GateBuilder> builder(m, "GateBuilder",
                                    "A Helper class that can build Gate objects from a tolvane Circuit object.",
                                    nb::type_slots(bindings::gc_slots<GateBuilder>));
    bindings::def_init<GateBuilder, nb::object, nb::object, nb::object>(
        builder, "circuit"_a.none(), "with_diag"_a.none() = false, "with_ctrl"_a.none() = false);
    bindings::def_fields(builder, gate_builder_fields::all);
    def_native(
        builder, "create_gate",
        [](nb::pointer_and_handle<GateBuilder> self, nb::handle op) { return self.p->create_gate(self.h, op); },
        "op"_a.none());

    nb::class_<Gate> gate(m, "Gate", nb::dynamic_attr(), nb::type_slots(bindings::gc_slots<Gate>));
    bindings::def_gate_init(gate);
    bindings::def_fields(gate, gate_fields::all);
    bindings::def_pickle(bindings::Builds<Gate, GateGrouper>{}, gate);
    def_native_prop_ro(gate, "nbctrls", [](nb::handle self) { return cpp_part<Gate>(self).nbctrls(self); });
    def_native(
        gate, "get_matrix",
        [](nb::handle self, nb::handle keep_diag, nb::handle keep_ctrls) {
            const bool diagonal = truthy(keep_diag), controls = truthy(keep_ctrls);
            return cpp_part<Gate>(self).get_matrix(self, diagonal, controls);
        },
        "keep_diag"_a.none() = false, "keep_ctrls"_a.none() = false);
    def_native_prop_rw(
        gate, "matrix", [](nb::handle self) { return gate_get_matrix(self, false, false); },
        [](nb::handle self, nb::object matrix) { cpp_part<Gate>(self).set_matrix(self, std::move(matrix)); },
        nb::for_setter(nb::arg("value").none()));
    names::Gate.bind(m);

    nb::class_<CircuitBuilder> circuit_builder(m, "CircuitBuilder", nb::type_slots(bindings::gc_slots<CircuitBuilder>));
    bindings::def_init<CircuitBuilder>(circuit_builder);
    bindings::def_fields(circuit_builder, circuit_builder_fields::all);
    def_native(
        circuit_builder, "_populate_gatedic",
        [](nb::pointer_and_handle<CircuitBuilder> self, nb::handle gate) {
            return self.p->populate_gatedic(self.h, gate);
        },
        "gate"_a.none());
    def_native(
        circuit_builder, "append_gate",
        [](nb::pointer_and_handle<CircuitBuilder> self, nb::handle gate) { self.p->append_gate(self.h, gate); },
        "gate"_a.none());
    def_native(circuit_builder, "get_circuit", [](nb::pointer_and_handle<CircuitBuilder> self) {
        return circuit_builder_fields::circuit.get(self.h, *self.p);
    });
}
