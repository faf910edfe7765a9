// Module vantle.meldix.gate: the gate record, the gate and circuit builders and the diagonality test.

#include "meldix/gate.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/docstrings.h"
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

// Runs once at import. Host objects are copied onto the module and only then entered into
// module_globals, and each class is entered right after it is bound.
NB_MODULE(gate, m) {
    bindings::attach_module();
    m.doc() =
        "Gates as the policies see them: Gate, GateBuilder, which reads them from a host circuit's operations,\n"
        "CircuitBuilder, which writes them into a new host circuit, and is_diagonal.";
    bind_host_gate_model();
    // numpy and the host's circuit helpers become attributes of this module, reachable as gate.np,
    // gate.Circuit and so on.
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
    // These three names are entered for the host's datamodel object, not for this module.
    bind_module_names(host().datamodel, {&module_globals::datamodel::Op, &module_globals::datamodel::OpType,
                                         &module_globals::datamodel::GateDefinition});

    // matrix accepts None at the binding, so None is passed on to is_diagonal rather than rejected
    // by nanobind before the call.
    bindings::def_plain(m, "is_diagonal", "(matrix: numpy.ndarray) -> bool", &meldix::is_diagonal, "matrix"_a.none(),
          "Exact test: True when every off-diagonal entry is zero.");

    // The exception type is created once per import and kept as a module attribute before it is
    // entered into module_globals together with is_diagonal.
    m.attr("GateBuilderException") = create_gate_builder_exception();
    bind_module_names(m, {&names::is_diagonal, &names::GateBuilderException});

    // gc_slots lets the cycle collector visit the Python objects the builder's fields hold, such
    // as its circuit and its cache of matrices.
    nb::class_<GateBuilder> builder(m, "GateBuilder",
                                    "A Helper class that can build Gate objects from a tolvane Circuit object.",
                                    nb::type_slots(bindings::gc_slots<GateBuilder>));
    // All three arguments are taken as plain objects and may be None, so no conversion happens at
    // the binding; with_diag and with_ctrl default to False.
    bindings::def_init<GateBuilder>(
        builder,
        bindings::Init<nb::object, nb::object, nb::object>(
            "(self, circuit: Circuit, with_diag: bool, with_ctrl: bool) -> None"),
        "circuit"_a.none(), "with_diag"_a.none() = false, "with_ctrl"_a.none() = false,
        bindings::doc(R"DOC(
A builder over `circuit`, the host circuit whose operations it reads, with a new empty cache of converted
matrices (`matrices`). With with_diag, a gate whose matrix is diagonal is stored as its diagonal; with
with_ctrl, a controlled definition is read down its nbctrls/subgate chain, and the gate holds the
innermost matrix and the control count of each level.)DOC"));
    bindings::def_fields(builder, gate_builder_fields::all);
    // pointer_and_handle hands the lambda both the C++ object and its Python instance, so
    // create_gate receives the instance alongside the native state.
    bindings::def_method(
        builder, "create_gate", "(self, op: Op) -> Gate",
        [](nb::pointer_and_handle<GateBuilder> self, nb::handle op) { return self.p->create_gate(self.h, op); },
        "op"_a.none(),
        "A new Gate for the host operation `op` (its definition's matrix converted once per key, then shared).\n"
        "GateBuilderException for an operation that is not a gate.");

    // dynamic_attr gives each Gate an attribute dictionary. gc_slots<Gate> visits that dictionary
    // as well as the fields, so a cycle through either can be collected.
    nb::class_<Gate> gate(
        m, "Gate",
        bindings::doc(R"DOC(
A gate as the policies see it. `data` is its stored form: the innermost (target) matrix, or that matrix's
diagonal when `is_diagonal`; `qbits` the qubits it acts on, control qubits first; `ctrls` the number of
control qubits that each nesting level adds, outermost first (`nbctrls` is their sum); `name` None, a
gate name, or one name per control level plus one.

`matrix` is the full unitary, 2^k x 2^k on the k qubits with qbits[0] the most significant bit of the
row and column index; assigning it stores it reduced to the stored form. get_matrix() gives the other
forms. Fields hold the objects they are given, not copies.)DOC"),
        nb::dynamic_attr(), nb::type_slots(bindings::gc_slots<Gate>));
    // For Gate itself, def_gate_init builds with Builds<Gate, GateGrouper>, the same pair handed
    // to def_pickle below. data and qbits have no default; name, diagonal and ctrls do.
    bindings::def_gate_init(gate, bindings::doc(R"DOC(
A gate on `qbits` whose stored form is `data` (a diagonal when `diagonal`), with
`name` and `ctrls` (None or an empty list: no control, and a new empty list of
the gate's own); nothing is checked or copied.)DOC"));
    bindings::def_fields(gate, gate_fields::all);
    bindings::def_pickle(bindings::Builds<Gate, GateGrouper>{}, gate);
    // nbctrls has no setter. The C++ part computes it on every read instead of storing it.
    def_native_prop_ro(gate, "nbctrls", [](nb::handle self) { return cpp_part<Gate>(self).nbctrls(self); });
    bindings::def_method(
        gate, "get_matrix", "(self, keep_diag: bool, keep_ctrls: bool) -> numpy.ndarray",
        [](nb::handle self, nb::handle keep_diag, nb::handle keep_ctrls) {
            // Both flags are turned into C++ bools through truthy before get_matrix runs, since
            // they arrive as plain objects that may be None.
            const bool diagonal = truthy(keep_diag), controls = truthy(keep_ctrls);
            return cpp_part<Gate>(self).get_matrix(self, diagonal, controls);
        },
        "keep_diag"_a.none() = false, "keep_ctrls"_a.none() = false,
        bindings::doc(R"DOC(
The gate's matrix, expanded from the stored form as far as asked. keep_diag: a diagonal gate comes as
the vector of its diagonal entries, not as a matrix. keep_ctrls: a controlled gate comes without its
control qubits (its innermost part, on the target qubits). get_matrix() is the full unitary, as
`matrix`. The stored array itself when nothing needs expanding, a new array otherwise.)DOC"));
    // Reading matrix calls gate_get_matrix with both flags false, which gives the full unitary, as
    // get_matrix() does. Assigning hands the new value to set_matrix, and None is let through to
    // it.
    def_native_prop_rw(
        gate, "matrix", [](nb::handle self) { return gate_get_matrix(self, false, false); },
        [](nb::handle self, nb::object matrix) { cpp_part<Gate>(self).set_matrix(self, std::move(matrix)); },
        nb::for_setter(nb::arg("value").none()));
    bind_module_names(m, {&names::Gate});

    // CircuitBuilder passes its own gc slots, because its fields hold the circuit being built.
    nb::class_<CircuitBuilder> circuit_builder(
        m, "CircuitBuilder",
        bindings::doc(R"DOC(
Writes gates into a new host circuit: one operation per gate, and a definition for each control level
that the gate dictionary lacks (its matrix, and for an outer level its subgate and control count), under
the level's name or, for an anonymous level, '_0', '_1', ... from the counter `key`.)DOC"),
        nb::type_slots(bindings::gc_slots<CircuitBuilder>));
    bindings::def_init<CircuitBuilder>(circuit_builder, bindings::Init<>("(self) -> None"),
                                    "A new empty circuit (`circuit`), and the counter `key` at 0.");
    bindings::def_fields(circuit_builder, circuit_builder_fields::all);
    // Kept under a leading underscore. append_gate's docstring says it writes a gate's definitions
    // through this method.
    bindings::def_method(
        circuit_builder, "_populate_gatedic", "(self, gate: Gate) -> str",
        [](nb::pointer_and_handle<CircuitBuilder> self, nb::handle gate) {
            return self.p->populate_gatedic(self.h, gate);
        },
        "gate"_a.none(),
        "Adds the definitions of the gate's levels that are missing; returns the name of the outermost one.");
    bindings::def_method(
        circuit_builder, "append_gate", "(self, gate: Gate) -> None",
        [](nb::pointer_and_handle<CircuitBuilder> self, nb::handle gate) { self.p->append_gate(self.h, gate); },
        "gate"_a.none(),
        "Writes the gate's definitions (through _populate_gatedic) and one operation on its qubits, and widens\n"
        "the circuit's nbqbits to them.");
    // The field is read through circuit_builder_fields::circuit with the Python instance, the same
    // accessor behind the bound circuit attribute, so both give the one stored object.
    bindings::def_method(
        circuit_builder, "get_circuit", "(self) -> Circuit",
        [](nb::pointer_and_handle<CircuitBuilder> self) { return circuit_builder_fields::circuit.get(self.h, *self.p); },
        "The circuit built so far, itself (not a copy).");
}
