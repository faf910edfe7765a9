#include "meldix/circuit_builder.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "meldix/gate.h"
#include "meldix/host.h"
#include "meldix/python.h"

namespace meldix {

namespace {

std::int64_t largest_qubit(const std::vector<std::int64_t>& values) {
    if (values.empty()) raise(PyExc_ValueError, "max() arg is an empty sequence");
    return *std::max_element(values.begin(), values.end());
}

std::int64_t checked_difference(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) raise(PyExc_OverflowError, "a gate's control counts are out of range");
    return result;
}

}  // namespace

CircuitBuilder::CircuitBuilder()
    : circuit(host().Circuit(nb::arg("gateDic") = nb::dict(), nb::arg("ops") = nb::list(), nb::arg("nbqbits") = 0)) {}

nb::object CircuitBuilder::next_generated_name() {
    if (key == std::numeric_limits<std::int64_t>::max()) {
        raise(PyExc_OverflowError, "no generated definition name is left: the counter is at its largest value");
    }
    std::string generated = "_" + std::to_string(key);
    ++key;
    return nb::str(generated.c_str());
}

nb::object CircuitBuilder::populate_gatedic(nb::handle gate_handle) {
    // The gate's fields are read once each: every read below may run Python code.
    const nb::object gate_object = nb::borrow(gate_handle);
    Gate& gate = cpp_part<Gate>(gate_object);
    const nb::object names = gate.name, qbits = gate.qbits;
    const std::vector<std::int64_t> ctrls = int64_values(nb::object(gate.ctrls));
    const std::int64_t total_controls = checked_sum(ctrls, "the sum of ctrls");
    const auto levels = static_cast<std::int64_t>(ctrls.size());
    if (total_controls > 0 && assertions_enabled() && static_cast<std::int64_t>(nb::len(names)) != levels + 1) {
        raise_assertion();
    }

    nb::object matrix = gate_get_matrix(gate_object, false, true);
    const auto nbqbits = static_cast<std::int64_t>(nb::len(qbits));
    const nb::object output = circuit;
    nb::object gate_dic = output.attr("gateDic");
    nb::object previous_name = nb::none();
    nb::object previous_count = nb::none();

    // Innermost level first, so every controlled level can name the level it wraps.
    std::int64_t outer_controls = total_controls;
    for (std::int64_t level = levels; level >= 0; --level) {
        nb::object name = total_controls > 0 ? nb::object(names[nb::int_(level)]) : names;
        if (name.is_none()) name = next_generated_name();
        if (!contains(gate_dic, name)) {
            const std::int64_t arity = checked_difference(nbqbits, outer_controls);
            gate_dic[name] = host().GateDefinition(
                nb::arg("name") = name, nb::arg("matrix") = host().np_to_circ(matrix), nb::arg("arity") = arity,
                nb::arg("subgate") = previous_name, nb::arg("nbctrls") = previous_count,
                nb::arg("is_ctrl") = !previous_count.is_none());
        }
        previous_name = name;
        if (level > 0) {
            const std::int64_t count = ctrls[level - 1];
            previous_count = nb::int_(count);
            outer_controls = checked_difference(outer_controls, count);
            matrix = with_controls(matrix, count);
        }
    }
    return previous_name;
}

void CircuitBuilder::append_gate(nb::handle gate_handle) {
    const nb::object gate_object = nb::borrow(gate_handle);
    nb::object name = populate_gatedic(gate_object);
    const nb::object qbits = cpp_part<Gate>(gate_object).qbits;
    const nb::object output = circuit;
    output.attr("ops").attr("append")(host().Op(nb::arg("gate") = name, nb::arg("qbits") = qbits, nb::arg("type") = 0));
    // Python integers: the largest qubit plus one is exact even at the 64-bit limit.
    const nb::object needed = nb::int_(largest_qubit(int64_values(qbits))) + nb::int_(1);
    if (needed > output.attr("nbqbits")) output.attr("nbqbits") = needed;
}

}  // namespace meldix
