#include "meldix/gate_builder.h"

#include "meldix/arrays.h"
#include "meldix/gate.h"
#include "meldix/host.h"
#include "meldix/kernels/controls.h"
#include "meldix/python.h"

namespace meldix {

namespace {

PyObject* exception_type = nullptr;

nb::object name_of_key(nb::handle key) { return starts_with_underscore(key) ? nb::none() : nb::borrow(key); }

// A definition's `nbctrls` counts only when it is set and above zero.
bool has_controls(nb::handle count) { return !count.is_none() && count > nb::int_(0); }

[[noreturn]] void raise_not_a_gate(nb::handle type) {
    nb::object type_name = host().OpType.attr("_VALUES_TO_NAMES")[type];
    nb::object message = nb::str("Gate of type ") + type_name + nb::str(" cannot be merged");
    PyErr_SetObject(exception_type, message.ptr());
    throw nb::python_error();
}

}  // namespace

nb::handle gate_builder_exception() { return exception_type; }
void set_gate_builder_exception(nb::handle type) { exception_type = nb::handle(type).inc_ref().ptr(); }

GateBuilder::GateBuilder(nb::object circuit, nb::object with_diag, nb::object with_ctrl)
    : circuit(std::move(circuit)), with_diag(std::move(with_diag)), with_ctrl(std::move(with_ctrl)) {}

nb::object GateBuilder::create_gate(nb::handle op_handle) {
    // Fields and arguments are held for the whole call: reading an attribute may run Python code.
    const nb::object op = nb::borrow(op_handle), source = circuit, unwrap_controls = with_ctrl;
    nb::object type = op.attr("type");
    if (!type.equal(host().GATETYPE)) raise_not_a_gate(type);

    nb::object key = op.attr("gate");
    nb::object name = name_of_key(key);
    nb::list ctrls;
    nb::object gate_dic = source.attr("gateDic");

    if (truthy(unwrap_controls)) {
        nb::object definition = gate_dic[key];
        if (has_controls(definition.attr("nbctrls"))) {
            nb::list names;
            names.append(name);
            name = names;
            // A chain of subgates that comes back to a key it met would never end.
            nb::set seen;
            seen.add(key);
            nb::object count;
            while (has_controls(count = definition.attr("nbctrls"))) {
                ctrls.append(count);
                key = definition.attr("subgate");
                names.append(name_of_key(key));
                if (seen.contains(key)) {
                    nb::object message = nb::str("controlled gate definitions loop back to the key {!r}").format(key);
                    raise(PyExc_ValueError, nb::borrow<nb::str>(message).c_str());
                }
                seen.add(key);
                definition = gate_dic[key];
            }
        }
    }

    bool diagonal = false;
    nb::object data = stored_matrix(gate_dic, key, diagonal);
    return make_instance<Gate>(std::move(data), op.attr("qbits"), std::move(name), nb::bool_(diagonal),
                               std::move(ctrls));
}

nb::object GateBuilder::stored_matrix(nb::handle gate_dic, nb::handle key, bool& diagonal) {
    const nb::object detect = with_diag;
    const nb::dict cache = matrices;
    const bool detect_diagonal = truthy(detect);
    PyObject* cached = PyDict_GetItemWithError(cache.ptr(), key.ptr());
    if (cached) {
        nb::object data = nb::borrow(cached);
        diagonal = detect_diagonal && nb::cast<int>(data.attr("ndim")) == 1;
        return data;
    }
    if (PyErr_Occurred()) throw nb::python_error();

    nb::object data = host().circ_to_np(gate_dic[key].attr("matrix"));
    if (detect_diagonal && is_diagonal(data)) {
        ComplexArray full = complex_view(data);
        Complex* out = nullptr;
        nb::object vector = new_complex_array({full.rows}, &out);
        kernels::matrix_diagonal(full.data, full.rows, full.cols, out);
        data = std::move(vector);
        diagonal = true;
    }
    cache[key] = data;
    return data;
}

}  // namespace meldix
