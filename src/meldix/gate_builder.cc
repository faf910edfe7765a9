#include "meldix/gate_builder.h"

#include <algorithm>

#include "meldix/arrays.h"
#include "meldix/gate.h"
#include "meldix/host.h"
#include "meldix/kernels/controls.h"
#include "meldix/module_names.h"
#include "meldix/python.h"

namespace meldix {

namespace {

PyObject* exception_type = nullptr;

nb::object name_of_key(nb::handle key) { return starts_with_underscore(key) ? nb::none() : nb::borrow(key); }

// A definition's `nbctrls` counts only when it is set and above zero.
bool has_controls(nb::handle count) { return !count.is_none() && count > nb::int_(0); }

// `datamodel.OpType` as the module reads it.
nb::object op_type() { return datamodel_attribute(module_globals::datamodel::OpType); }

[[noreturn]] void raise_not_a_gate(nb::handle type) {
    static nb::handle names = interned("_VALUES_TO_NAMES");
    nb::object type_name = op_type().attr(names)[type];
    nb::object message = nb::str("Gate of type ") + type_name + nb::str(" cannot be merged");
    const ModuleName& failure = module_globals::gate::GateBuilderException;
    if (failure.untouched()) {
        PyErr_SetObject(exception_type, message.ptr());
        throw nb::python_error();
    }
    // `raise GateBuilderException(message)` with whatever the module binds now.
    nb::object error = failure.get()(message);
    if (!PyExceptionInstance_Check(error.ptr())) raise(PyExc_TypeError, "exceptions must derive from BaseException");
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw nb::python_error();
}

nb::object gate_dictionary(nb::handle circuit) {
    static nb::handle name = interned("gateDic");
    return nb::borrow(circuit).attr(name);
}

}  // namespace

nb::handle gate_builder_exception() { return exception_type; }
void set_gate_builder_exception(nb::handle type) { exception_type = nb::handle(type).inc_ref().ptr(); }

GateBuilder::GateBuilder(nb::object circuit, nb::object with_diag, nb::object with_ctrl)
    : circuit(std::move(circuit)), with_diag(std::move(with_diag)), with_ctrl(std::move(with_ctrl)) {}

nb::object GateBuilder::create_gate(nb::handle op_handle) {
    static nb::handle type_name = interned("type"), gate_name = interned("gate"), qbits_name = interned("qbits"),
                      nbctrls_name = interned("nbctrls"), subgate_name = interned("subgate");
    // Fields and arguments are held for the whole call: reading an attribute may run Python code.
    const nb::object op = nb::borrow(op_handle), source = circuit, unwrap_controls = with_ctrl;
    static nb::handle gate_type = interned("GATETYPE");
    nb::object type = op.attr(type_name);
    if (!type.equal(op_type().attr(gate_type))) raise_not_a_gate(type);

    nb::object key = op.attr(gate_name);
    nb::object name = name_of_key(key);
    nb::list ctrls;  // unshared, so the gate keeps it as its own new list
    // The definitions are read only where they are needed: to unwrap controls, and for a matrix not yet cached.
    nb::object gate_dic;

    if (truthy(unwrap_controls)) {
        gate_dic = gate_dictionary(source);
        nb::object definition = gate_dic[key];
        if (has_controls(definition.attr(nbctrls_name))) {
            nb::list names;
            names.append(name);
            name = names;
            // A chain of subgates that comes back to a key it met would never end.
            nb::set seen;
            seen.add(key);
            nb::object count;
            while (has_controls(count = definition.attr(nbctrls_name))) {
                ctrls.append(count);
                key = definition.attr(subgate_name);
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
    nb::object data = stored_matrix(source, gate_dic, key, diagonal);
    nb::object qbits = op.attr(qbits_name);
    if (module_globals::gate::Gate.constructs_natively()) {
        return make_instance<Gate>(std::move(data), std::move(qbits), std::move(name), nb::bool_(diagonal),
                                   std::move(ctrls));
    }
    return module_globals::gate::Gate.get()(data, qbits, nb::arg("name") = name, nb::arg("diagonal") = diagonal,
                                            nb::arg("ctrls") = ctrls);
}

nb::object GateBuilder::stored_matrix(nb::handle source, nb::object& gate_dic, nb::handle key, bool& diagonal) {
    static nb::handle ndim_name = interned("ndim");
    const nb::object detect = with_diag;
    const nb::dict cache = matrices;
    const bool detect_diagonal = truthy(detect);
    PyObject* cached = PyDict_GetItemWithError(cache.ptr(), key.ptr());
    if (cached) {
        nb::object data = nb::borrow(cached);
        // Any cached object may sit here: its `ndim` is read as an integer, failing as integers do.
        diagonal = detect_diagonal && as_int64(data.attr(ndim_name)) == 1;
        return data;
    }
    if (PyErr_Occurred()) throw nb::python_error();

    if (!gate_dic.is_valid()) gate_dic = gate_dictionary(source);
    nb::object data = convert_definition(gate_dic, key, detect_diagonal, diagonal);
    cache[key] = data;
    return data;
}

nb::object convert_definition(nb::handle gate_dic, nb::handle key, bool with_diag, bool& diagonal) {
    static nb::handle matrix_name = interned("matrix");
    const nb::object definitions = nb::borrow(gate_dic), held_key = nb::borrow(key);
    nb::object data = module_globals::gate::circ_to_np.current()(definitions[held_key].attr(matrix_name));
    diagonal = false;
    const ModuleName& test = module_globals::gate::is_diagonal;
    if (with_diag && (test.untouched() ? is_diagonal(data) : truthy(test.get()(data)))) {
        // Square unless a replaced test said otherwise.
        ComplexArray full = complex_view(data);
        if (full.ndim != 2) raise(PyExc_ValueError, "a diagonal gate's matrix must be two-dimensional");
        Complex* out = nullptr;
        nb::object vector = new_complex_array({std::min(full.rows, full.cols)}, &out);
        kernels::matrix_diagonal(full.data, full.rows, full.cols, out);
        data = std::move(vector);
        diagonal = true;
    }
    return data;
}

}  // namespace meldix
