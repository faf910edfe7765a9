#include "meldix/circuit_builder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "meldix/gate.h"
#include "meldix/host.h"
#include "meldix/python.h"

namespace meldix {

namespace {

std::int64_t largest_qubit(nb::handle qbits) {
    const std::vector<std::int64_t> values = int64_values(qbits);
    if (values.empty()) raise(PyExc_ValueError, "max() arg is an empty sequence");
    return *std::max_element(values.begin(), values.end());
}

}  // namespace

CircuitBuilder::CircuitBuilder()
    : circuit(host().Circuit(nb::arg("gateDic") = nb::dict(), nb::arg("ops") = nb::list(), nb::arg("nbqbits") = 0)) {}

nb::object CircuitBuilder::populate_gatedic(nb::handle gate_handle) {
    Gate& gate = as_gate(gate_handle);
    const std::int64_t total_controls = gate.nbctrls();
    const std::vector<std::int64_t> ctrls = int64_values(gate.ctrls);
    const auto levels = static_cast<std::int64_t>(ctrls.size());
    if (total_controls > 0 && assertions_enabled() && static_cast<std::int64_t>(nb::len(gate.name)) != levels + 1) {
        raise_assertion();
    }

    nb::object matrix = gate_get_matrix(gate_handle, false, true);
    const std::int64_t nbqbits = gate.nbqbits();
    nb::object gate_dic = circuit.attr("gateDic");
    nb::object previous_name = nb::none();
    nb::object previous_count = nb::none();

    // Innermost level first, so every controlled level can name the level it wraps.
    std::int64_t outer_controls = total_controls;
    for (std::int64_t level = levels; level >= 0; --level) {
        nb::object name = total_controls > 0 ? nb::object(gate.name[nb::int_(level)]) : gate.name;
        if (name.is_none()) {
            std::string generated = "_";
            generated += std::to_string(key);
            name = nb::str(generated.c_str());
            ++key;
        }
        if (!contains(gate_dic, name)) {
            const std::int64_t arity = nbqbits - outer_controls;
            gate_dic[name] = host().GateDefinition(
                nb::arg("name") = name, nb::arg("matrix") = host().np_to_circ(matrix), nb::arg("arity") = arity,
                nb::arg("subgate") = previous_name, nb::arg("nbctrls") = previous_count,
                nb::arg("is_ctrl") = !previous_count.is_none());
        }
        previous_name = name;
        if (level > 0) {
            const std::int64_t count = ctrls[level - 1];
            previous_count = nb::int_(count);
            outer_controls -= count;
            matrix = with_controls(matrix, count);
        }
    }
    return previous_name;
}

void CircuitBuilder::append_gate(nb::handle gate) {
    nb::object name = populate_gatedic(gate);
    nb::object qbits = as_gate(gate).qbits;
    circuit.attr("ops").attr("append")(
        host().Op(nb::arg("gate") = name, nb::arg("qbits") = qbits, nb::arg("type") = 0));
    const std::int64_t needed = largest_qubit(qbits) + 1;
    if (nb::int_(needed) > circuit.attr("nbqbits")) circuit.attr("nbqbits") = needed;
}

}  // namespace meldix
