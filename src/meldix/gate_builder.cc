#include "meldix/gate_builder.h"

#include "meldix/gate.h"
#include "meldix/host.h"
#include "meldix/module_names.h"
#include "meldix/python.h"

namespace meldix {

namespace {

PyObject* exception_type = nullptr;

// `datamodel.OpType` as the module reads it.
nb::object op_type() { return datamodel_attribute(module_globals::datamodel::OpType); }

// The gate builder's reading of control levels: fields by Python's rules, a missing key raising KeyError, a count
// compared as Python compares it.
struct LevelsByPythonRules {
    using Count = nb::object;
    nb::handle gate_dic;
    nb::list& ctrls;

    nb::object definition(nb::handle key) const { return nb::borrow(gate_dic)[key]; }
    static bool read_count(nb::handle definition, Count& count) {
        static nb::handle nbctrls = interned("nbctrls");
        count = definition.attr(nbctrls);
        return true;
    }
    // A definition's `nbctrls` counts only when it is set and above zero.
    static bool counts(const Count& count) { return !count.is_none() && count > nb::int_(0); }
    void level(Count&& count) const { ctrls.append(std::move(count)); }
    static nb::object subgate(nb::handle definition) {
        static nb::handle subgate = interned("subgate");
        return definition.attr(subgate);
    }
    [[noreturn]] static bool loops_back(nb::handle key) {
        nb::object message = nb::str("controlled gate definitions loop back to the key {!r}").format(key);
        raise(PyExc_ValueError, nb::borrow<nb::str>(message).c_str());
    }
};

}  // namespace

nb::object name_of_key(nb::handle key) { return starts_with_underscore(key) ? nb::none() : nb::borrow(key); }

nb::object gate_type() {
    static nb::handle name = interned("GATETYPE");
    return op_type().attr(name);
}

namespace {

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
nb::object create_gate_builder_exception() {
    nb::object type = nb::steal(PyErr_NewExceptionWithDoc(
        "vantle.meldix.gate.GateBuilderException",
        "Exception to be raised only if encountering a gate not intended to be merged using MeldixPlugin.",
        PyExc_Exception, nullptr));
    if (!type.is_valid()) throw nb::python_error();
    exception_type = type.inc_ref().ptr();
    return type;
}

void GateBuilder::build(const Construction& steps, nb::object circuit_given, nb::object diagonals,
                        nb::object controls) {
    steps.set(gate_builder_fields::circuit, *this, std::move(circuit_given));
    steps.set(gate_builder_fields::matrices, *this, nb::dict());
    steps.set(gate_builder_fields::with_diag, *this, std::move(diagonals));
    steps.set(gate_builder_fields::with_ctrl, *this, std::move(controls));
}

int GateBuilder::for_each_field(const FieldVisitor& visit) {
    return visit_fields(gate_builder_fields::all, *this, visit);
}
static_assert(sizeof(GateBuilder) == gate_builder_fields::all.size() * sizeof(nb::object),
              "every member of GateBuilder is in its field list");

nb::object GateBuilder::create_gate(nb::handle self, nb::handle op_handle) {
    static nb::handle type_name = interned("type"), gate_name = interned("gate");
    // Fields and arguments are held for the whole call: reading an attribute may run Python code.
    const nb::object op = nb::borrow(op_handle);
    nb::object type = op.attr(type_name);
    if (!type.equal(gate_type())) raise_not_a_gate(type);

    nb::object key = op.attr(gate_name);
    nb::object name = name_of_key(key);
    nb::list ctrls;  // unshared, so the gate keeps it as its own new list
    // The definitions are read only where they are needed: to unwrap controls, and for a matrix not yet cached.
    nb::object gate_dic;

    if (truthy(gate_builder_fields::with_ctrl.get(self, *this))) {
        gate_dic = gate_dictionary(gate_builder_fields::circuit.get(self, *this));
        LevelsByPythonRules reader{gate_dic, ctrls};
        unwrap_levels(reader, key, name);
    }

    bool diagonal = false;
    nb::object data = stored_matrix(self, gate_dic, key, diagonal);
    return make_gate(op, std::move(data), std::move(name), diagonal, std::move(ctrls));
}

nb::object GateBuilder::make_gate(nb::handle op, nb::object data, nb::object name, bool diagonal, nb::list ctrls) {
    static nb::handle qbits_name = interned("qbits");
    nb::object qbits = nb::borrow(op).attr(qbits_name);
    if (module_globals::gate::Gate.constructs_natively()) {
        return make_instance<Gate>(std::move(data), std::move(qbits), std::move(name), nb::bool_(diagonal),
                                   std::move(ctrls));
    }
    return module_globals::gate::Gate.get()(data, qbits, nb::arg("name") = name, nb::arg("diagonal") = diagonal,
                                            nb::arg("ctrls") = ctrls);
}

nb::object GateBuilder::stored_matrix(nb::handle self, nb::object& gate_dic, nb::handle key, bool& diagonal) {
    static nb::handle ndim_name = interned("ndim");
    const nb::object cache = gate_builder_fields::matrices.get(self, *this);
    // The cache is any mapping: a dict is read and written in place, anything else as Python code would use it.
    const bool dict = PyDict_CheckExact(cache.ptr());
    nb::object cached;
    if (dict) {
        PyObject* found = PyDict_GetItemWithError(cache.ptr(), key.ptr());
        if (!found && PyErr_Occurred()) throw nb::python_error();
        if (found) cached = nb::borrow(found);
    } else if (contains(cache, key)) {
        cached = cache[key];
    }
    if (cached.is_valid()) {
        // Any cached object may sit here: its `ndim` is read as an integer, failing as integers do.
        diagonal = truthy(gate_builder_fields::with_diag.get(self, *this)) && as_int64(cached.attr(ndim_name)) == 1;
        return cached;
    }

    if (!gate_dic.is_valid()) gate_dic = gate_dictionary(gate_builder_fields::circuit.get(self, *this));
    nb::object data =
        convert_definition(gate_dic, key, truthy(gate_builder_fields::with_diag.get(self, *this)), diagonal);
    if (dict) {
        if (PyDict_SetItem(cache.ptr(), key.ptr(), data.ptr()) < 0) throw nb::python_error();
    } else {
        cache[key] = data;
    }
    return data;
}

nb::object convert_definition(nb::handle gate_dic, nb::handle key, bool with_diag, bool& diagonal) {
    static nb::handle matrix_name = interned("matrix");
    const nb::object definitions = nb::borrow(gate_dic), held_key = nb::borrow(key);
    nb::object data = module_globals::gate::circ_to_np.current()(definitions[held_key].attr(matrix_name));
    diagonal = false;
    const ModuleName& test = module_globals::gate::is_diagonal;
    if (with_diag && (test.untouched() ? is_diagonal(data) : truthy(test.get()(data)))) {
        data = diagonal_of(data);
        diagonal = true;
    }
    return data;
}

}  // namespace meldix
