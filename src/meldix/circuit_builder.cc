#include "meldix/circuit_builder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "meldix/gate.h"
#include "meldix/host.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix {

namespace {

std::int64_t largest_qubit(nb::handle qbits) {
    const QubitList read = read_qubits(qbits);
    if (read.qubits.empty()) raise(PyExc_ValueError, "max() arg is an empty sequence");
    return *std::max_element(read.qubits.begin(), read.qubits.end());
}

std::int64_t checked_difference(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) raise(PyExc_OverflowError, "a gate's control counts are out of range");
    return result;
}

// A tuple of keyword names for call_with_keywords, kept for the life of the process.
nb::handle keyword_names(std::initializer_list<const char*> names) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
    if (!tuple) throw nb::python_error();
    Py_ssize_t index = 0;
    for (const char* name : names) PyTuple_SET_ITEM(tuple, index++, Py_NewRef(interned(name).ptr()));
    return tuple;
}

// `callable(name=value, ...)`, the keywords in the order of `names`, without building a dictionary of them.
template <std::size_t N>
nb::object call_with_keywords(nb::handle callable, std::span<PyObject* const, N> values, nb::handle names) {
    PyObject* result = PyObject_Vectorcall(callable.ptr(), values.data(), 0, names.ptr());
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// The empty tuple: the positional arguments of a call that passes none, allocating nothing.
nb::handle empty_tuple() {
    static PyObject* empty = PyTuple_New(0);
    if (!empty) throw nb::python_error();
    return empty;
}

// Where a Python `__init__` takes a record's fields by position: its first `count` parameters after `self`, each the
// field numbered `field[i]`, or left to its default where that is negative (`defaults` says whether any is).
struct Positions {
    static constexpr std::size_t kMax = 14;
    std::uint8_t count = 0;
    bool defaults = false;
    std::array<std::int8_t, kMax> field{};
};

// The fields of a host record class that the builder makes by keyword, in the order it passes them, and the code of
// an `__init__` last found to take them by position.
class RecordFields {
public:
    RecordFields(std::initializer_list<const char*> names) : names_(keyword_names(names)) {}
    /// The keyword names, a tuple.
    nb::handle names() const { return names_; }
    std::size_t size() const { return static_cast<std::size_t>(PyTuple_GET_SIZE(names_.ptr())); }

    /// Where `code`, an `__init__`'s, takes the fields by position so that they bind as by their keywords: each a
    /// parameter that takes a position or a keyword, and every parameter before the last of them a field or one
    /// with a default. Nothing otherwise.
    std::optional<Positions> positions(PyObject* code) {
        if (code == verified_.ptr()) return verified_positions_;
        std::optional<Positions> found = find_positions(code);
        if (found) {
            verified_ = nb::borrow(code);  // held, so that its address is never another's
            verified_positions_ = *found;
        }
        return found;
    }

private:
    std::optional<Positions> find_positions(PyObject* code) const {
        auto* parts = reinterpret_cast<PyCodeObject*>(code);
        if (parts->co_posonlyargcount != 0 || parts->co_argcount < 2 ||
            static_cast<std::size_t>(parts->co_argcount) > Positions::kMax + 1) {
            return std::nullopt;
        }
        // The attribute rather than PyCode_GetVarnames, which Python 3.10 lacks; a code object's getter runs no
        // Python code.
        const nb::object names = nb::steal(PyObject_GetAttrString(code, "co_varnames"));
        if (!names.is_valid()) throw nb::python_error();
        if (!PyTuple_Check(names.ptr()) || PyTuple_GET_SIZE(names.ptr()) < parts->co_argcount) return std::nullopt;
        Positions positions;
        positions.field.fill(-1);
        for (std::size_t field = 0; field < size(); ++field) {
            std::size_t parameter = 1;
            // Both exact strings: compared without a Python call.
            while (parameter < static_cast<std::size_t>(parts->co_argcount) &&
                   PyUnicode_Compare(PyTuple_GET_ITEM(names.ptr(), parameter), PyTuple_GET_ITEM(names_.ptr(), field)))
                ++parameter;
            if (PyErr_Occurred()) throw nb::python_error();
            if (parameter == static_cast<std::size_t>(parts->co_argcount)) return std::nullopt;
            positions.field[parameter - 1] = static_cast<std::int8_t>(field);
            positions.count = static_cast<std::uint8_t>(std::max<std::size_t>(positions.count, parameter));
        }
        positions.defaults = positions.count > size();
        return positions;
    }

    nb::handle names_;
    nb::object verified_;
    Positions verified_positions_;
};

// The fields of an operation, in the order of `Op(gate, qbits, type)`.
RecordFields& op_fields() {
    static auto* fields = new RecordFields({"gate", "qbits", "type"});
    return *fields;
}

// The fields of a definition, in the order of `GateDefinition(name, matrix, arity, subgate, nbctrls, is_ctrl)`.
RecordFields& definition_fields() {
    static auto* fields = new RecordFields({"name", "matrix", "arity", "subgate", "nbctrls", "is_ctrl"});
    return *fields;
}

// The `__init__` of a host record class when it is a Python function, held with its code object (so that neither
// address can become another's), and where that code takes the fields by position.
struct InitFunction {
    nb::object function, code;
    std::optional<Positions> positions;
};

// The `__init__` of `record_class` when a record of it can be made by hand as `type.__call__` makes it: the class is
// exactly a `type` (no metaclass `__call__`), made by object's `__new__` (which would see the fields), and its
// `__init__` is a Python function, which the fields are then passed to directly, by position where its code takes
// them so. Calling the class would pack the keywords into a dictionary and unpack them again: a fifth of writing a
// circuit's operations, a sixth of writing its merged gates' definitions.
std::optional<InitFunction> python_init(nb::handle record_class, RecordFields& fields) {
    static nb::handle init = interned("__init__");
    if (!PyType_Check(record_class.ptr())) return std::nullopt;
    auto* type = reinterpret_cast<PyTypeObject*>(record_class.ptr());
    PyObject* found = _PyType_Lookup(type, init.ptr());  // borrowed; runs no Python code
    if (!found || !PyFunction_Check(found)) return std::nullopt;
    InitFunction held{nb::borrow(found), nb::borrow(PyFunction_GET_CODE(found)), std::nullopt};
    held.positions = fields.positions(held.code.ptr());
    // Read last: reading the names allocates, and a collection it sets off may run finalizers that change the class.
    if (!PyType_CheckExact(record_class.ptr()) || type->tp_new != PyBaseObject_Type.tp_new) return std::nullopt;
    return held;
}

// The arguments of a call of `function` (which holds `defaults`) that passes `values` at `positions`, after `self`;
// false when a parameter left out has no default.
template <std::size_t N>
bool positional_arguments(const Positions& positions, nb::handle function, std::span<PyObject* const, N> values,
                          PyObject** arguments) {
    if (!positions.defaults) {  // then the N fields are the first N parameters
        for (std::size_t i = 0; i < N; ++i) arguments[i] = values[positions.field[i]];
        return true;
    }
    PyObject* defaults = PyFunction_GET_DEFAULTS(function.ptr());
    const auto parameters =
        static_cast<std::size_t>(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.ptr()))->co_argcount - 1);
    const std::size_t with_default =
        defaults && PyTuple_Check(defaults) ? static_cast<std::size_t>(PyTuple_GET_SIZE(defaults)) : 0;
    for (std::size_t i = 0; i < positions.count; ++i) {
        const std::int8_t field = positions.field[i];
        if (field >= 0) {
            arguments[i] = values[static_cast<std::size_t>(field)];
        } else if (i + with_default >= parameters) {
            arguments[i] = PyTuple_GET_ITEM(defaults, static_cast<Py_ssize_t>(i + with_default - parameters));
        } else {
            return false;
        }
    }
    return true;
}

// Calls `__init__` on `record`, which object's `__new__` has just made, as `type.__call__` does then: the function
// the class holds now, looked up again since making the instance allocated and a collection's finalizers may have
// replaced it or its code. The fields go by position only to the function and code that `checked` found taking them
// so, with the defaults the function holds at the call.
template <std::size_t N>
void initialize_record(nb::handle record, const InitFunction& checked, const RecordFields& fields,
                       std::span<PyObject* const, N> values) {
    static nb::handle init_name = interned("__init__");
    PyTypeObject* type = Py_TYPE(record.ptr());
    PyObject* found = _PyType_Lookup(type, init_name.ptr());
    if (!found || !PyFunction_Check(found)) {
        // No longer a Python function: its own slot, with a dictionary of keywords.
        const nb::dict keywords;
        for (std::size_t i = 0; i < values.size(); ++i) {
            keywords[nb::borrow(PyTuple_GET_ITEM(fields.names().ptr(), i))] = nb::borrow(values[i]);
        }
        if (type->tp_init && type->tp_init(record.ptr(), empty_tuple().ptr(), keywords.ptr()) < 0) {
            throw nb::python_error();
        }
        return;
    }
    // Nothing from the lookup to the call runs Python code: the function called is the one the class holds, and the
    // defaults passed are its own, held by it throughout.
    const nb::object function = nb::borrow(found);
    PyObject* arguments[Positions::kMax + 1];
    arguments[0] = record.ptr();
    const bool by_position = checked.positions && function.is(checked.function) &&
                             PyFunction_GET_CODE(found) == checked.code.ptr() &&
                             positional_arguments(*checked.positions, function, values, arguments + 1);
    nb::object result;
    if (by_position) {
        result = nb::steal(PyObject_Vectorcall(found, arguments, 1 + checked.positions->count, nullptr));
    } else {
        std::copy(values.begin(), values.end(), arguments + 1);
        result = nb::steal(PyObject_Vectorcall(found, arguments, 1, fields.names().ptr()));
    }
    if (!result.is_valid()) throw nb::python_error();
    if (!result.is_none()) {
        PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'", Py_TYPE(result.ptr())->tp_name);
        throw nb::python_error();
    }
}

// `record_class(name=value, ...)` for the keywords of `fields` and their `values`, as Python calls the class.
template <std::size_t N>
nb::object make_record(nb::handle record_class, RecordFields& fields, std::span<PyObject* const, N> values) {
    const std::optional<InitFunction> init = python_init(record_class, fields);
    if (!init) return call_with_keywords(record_class, values, fields.names());
    // object's `__new__` ignores the fields when `__init__` is replaced: given none, it makes the same instance.
    auto* type = reinterpret_cast<PyTypeObject*>(record_class.ptr());
    const nb::object record = nb::steal(type->tp_new(type, empty_tuple().ptr(), nullptr));
    if (!record.is_valid()) throw nb::python_error();
    initialize_record(record, *init, fields, values);
    return record;
}

// `Op(gate=name, qbits=qbits, type=type)`, `Op` being the host's class as the gate module reads it now.
nb::object make_operation(nb::handle name, nb::handle qbits, nb::handle type) {
    PyObject* const fields[] = {name.ptr(), qbits.ptr(), type.ptr()};
    return make_record(datamodel_attribute(module_globals::datamodel::Op), op_fields(), std::span(fields));
}

// Appends the operation of a gate written under `name` on `qbits` to `ops`.
void append_operation(nb::handle ops, nb::handle name, nb::handle qbits) {
    static nb::handle append = interned("append");
    const nb::object op = make_operation(name, qbits, nb::int_(0));
    // An exact list's append cannot be replaced: the call itself is what Python would make.
    if (PyList_CheckExact(ops.ptr())) {
        if (PyList_Append(ops.ptr(), op.ptr()) < 0) throw nb::python_error();
        return;
    }
    nb::object result = nb::steal(PyObject_CallMethodOneArg(ops.ptr(), append.ptr(), op.ptr()));
    if (!result.is_valid()) throw nb::python_error();
}

// Sets `circuit.nbqbits` to `largest` + 1 when that is greater; exact integers are compared without a Python call.
void widen(nb::handle circuit, std::int64_t largest) {
    static nb::handle nbqbits = interned("nbqbits");
    const nb::object output = nb::borrow(circuit);
    const nb::object current = output.attr(nbqbits);
    const bool exact = PyLong_CheckExact(current.ptr());
    if (exact) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(current.ptr(), &overflow);
        if (overflow > 0 || (overflow == 0 && largest < value)) return;
    }
    // Python integers: the largest qubit plus one is exact even at the 64-bit limit.
    const nb::object needed = nb::int_(largest) + nb::int_(1);
    if (exact || needed > current) output.attr(nbqbits) = needed;
}

nb::object gate_dictionary(nb::handle circuit) {
    static nb::handle name = interned("gateDic");
    return nb::borrow(circuit).attr(name);
}

}  // namespace

void CircuitBuilder::build(const Construction& steps) {
    steps.set(circuit_builder_fields::circuit, *this,
              module_globals::gate::Circuit.current()(nb::arg("gateDic") = nb::dict(), nb::arg("ops") = nb::list(),
                                                      nb::arg("nbqbits") = 0));
    steps.set(circuit_builder_fields::key, *this, nb::int_(0));
}

int CircuitBuilder::for_each_field(const FieldVisitor& visit) {
    return visit_fields(circuit_builder_fields::all, *this, visit);
}
static_assert(sizeof(CircuitBuilder) == circuit_builder_fields::all.size() * sizeof(nb::object),
              "every member of CircuitBuilder is in its field list");

KnownNames::KnownNames(nb::handle key) {
    int overflow = 1;
    next_ = PyLong_CheckExact(key.ptr()) ? PyLong_AsLongLongAndOverflow(key.ptr(), &overflow) : 0;
    counting_ = overflow == 0;
}

nb::object KnownNames::generate() {
    if (!counting_ || next_ == std::numeric_limits<long long>::max()) {
        counting_ = false;
        return {};
    }
    char text[24] = {'_'};
    const auto length = std::to_chars(text + 1, text + sizeof text, next_).ptr - text;
    // An ASCII text filled in place: no decoding.
    nb::object generated = nb::steal(PyUnicode_New(length, 127));
    if (!generated.is_valid()) throw nb::python_error();
    std::memcpy(PyUnicode_1BYTE_DATA(generated.ptr()), text, static_cast<std::size_t>(length));
    ++next_;
    return generated;
}

nb::object KnownNames::key() const { return nb::steal(PyLong_FromLongLong(next_)); }

std::size_t KnownNames::slot(nb::handle name) {
    return ((reinterpret_cast<std::uintptr_t>(name.ptr()) >> 4) * 0x9E3779B97F4A7C15ull) >> 56;
}

std::optional<bool> KnownNames::present(nb::handle name, bool generated) const {
    if (generated) return generated_are_new_ ? std::optional<bool>(false) : std::nullopt;
    return seen_[slot(name)].is(name) ? std::optional<bool>(true) : std::nullopt;
}

void KnownNames::note(nb::handle name, bool generated) {
    if (generated) return;
    if (!PyUnicode_CheckExact(name.ptr()) || starts_with_underscore(name)) {
        generated_are_new_ = false;
        return;
    }
    seen_[slot(name)] = nb::borrow(name);
}

nb::object CircuitBuilder::next_generated_name(nb::handle self) {
    const nb::object current = circuit_builder_fields::key.get(self, *this);
    nb::object generated, next;
    // An exact integer within 64 bits, the counter as the builder keeps it, is written and moved on in C++.
    int overflow = 1;
    const long long value =
        PyLong_CheckExact(current.ptr()) ? PyLong_AsLongLongAndOverflow(current.ptr(), &overflow) : 0;
    if (overflow == 0 && value < std::numeric_limits<long long>::max()) {
        char text[24] = {'_'};
        const auto end = std::to_chars(text + 1, text + sizeof text, value).ptr;
        generated = nb::steal(PyUnicode_FromStringAndSize(text, end - text));
        next = nb::steal(PyLong_FromLongLong(value + 1));
    } else {
        // Any other value is written and moved on as Python code would: "_" + str(key), key + 1.
        generated = nb::str("_") + nb::str(current);
        next = nb::steal(PyNumber_Add(current.ptr(), nb::int_(1).ptr()));
    }
    if (!generated.is_valid() || !next.is_valid()) throw nb::python_error();
    circuit_builder_fields::key.set(self, *this, std::move(next));
    return generated;
}

nb::object CircuitBuilder::populate_gatedic(nb::handle self, nb::handle gate) { return populate(self, gate, nullptr); }

nb::object CircuitBuilder::populate_through(nb::handle self, nb::handle gate, const nb::object* gate_dic) {
    static nb::handle name = interned("_populate_gatedic");
    if (is_native(self, name)) return populate(self, gate, gate_dic);
    return nb::borrow(self).attr(name)(gate);
}

nb::object CircuitBuilder::populate(nb::handle self, nb::handle gate_handle, const nb::object* known_gate_dic,
                                    KnownNames* known) {
    // The gate's fields are read once each: every read below may run Python code.
    const nb::object gate_object = nb::borrow(gate_handle);
    const Gate& gate = cpp_part<Gate>(gate_object);
    const nb::object names = gate_fields::name.get(gate_object, gate),
                     qbits = gate_fields::qbits.get(gate_object, gate);
    const std::vector<std::int64_t> ctrls = int64_values(gate_fields::ctrls.get(gate_object, gate));
    const std::int64_t total_controls = checked_sum(ctrls, "the sum of ctrls");
    const auto levels = static_cast<std::int64_t>(ctrls.size());
    if (total_controls > 0 && assertions_enabled() && static_cast<std::int64_t>(nb::len(names)) != levels + 1) {
        raise_assertion();
    }

    nb::object matrix = gate_get_matrix(gate_object, false, true);
    const auto nbqbits = static_cast<std::int64_t>(nb::len(qbits));
    const nb::object gate_dic =
        known_gate_dic ? *known_gate_dic : gate_dictionary(circuit_builder_fields::circuit.get(self, *this));
    return write_levels(self, gate_dic, names, ctrls, total_controls, nbqbits, std::move(matrix), known);
}

nb::object CircuitBuilder::write_levels(nb::handle self, const nb::object& gate_dic, nb::handle names,
                                        std::span<const std::int64_t> ctrls, std::int64_t total_controls,
                                        std::int64_t nbqbits, nb::object matrix, KnownNames* known) {
    const auto levels = static_cast<std::int64_t>(ctrls.size());
    nb::object previous_name = nb::none();
    nb::object previous_count = nb::none();

    // Innermost level first, so every controlled level can name the level it wraps.
    std::int64_t outer_controls = total_controls;
    for (std::int64_t level = levels; level >= 0; --level) {
        nb::object name = total_controls > 0 ? nb::object(nb::borrow(names)[nb::int_(level)]) : nb::borrow(names);
        bool generated = false;
        if (name.is_none()) {
            name = known ? known->generate() : nb::object();
            generated = name.is_valid();
            if (!generated) name = next_generated_name(self);
        }
        const std::optional<bool> known_present = known ? known->present(name, generated) : std::nullopt;
        if (!(known_present ? *known_present : contains(gate_dic, name))) {
            const nb::object arity = nb::int_(checked_difference(nbqbits, outer_controls));
            const nb::object host_matrix = module_globals::gate::np_to_circ.current()(matrix);
            const nb::object is_ctrl = nb::bool_(!previous_count.is_none());
            PyObject* const fields[] = {name.ptr(),          host_matrix.ptr(),    arity.ptr(),
                                        previous_name.ptr(), previous_count.ptr(), is_ctrl.ptr()};
            gate_dic[name] = make_record(datamodel_attribute(module_globals::datamodel::GateDefinition),
                                         definition_fields(), std::span(fields));
        }
        if (known) known->note(name, generated);
        previous_name = name;
        if (level > 0) {
            const std::int64_t count = ctrls[level - 1];
            previous_count = nb::int_(count);
            outer_controls = checked_difference(outer_controls, count);
            matrix = ctrl(matrix, count);
        }
    }
    return previous_name;
}

void CircuitBuilder::append_gate(nb::handle self, nb::handle gate_handle) {
    static nb::handle ops_name = interned("ops");
    const nb::object gate_object = nb::borrow(gate_handle);
    nb::object name = populate_through(self, gate_object, nullptr);
    const nb::object qbits = gate_fields::qbits.get(gate_object);
    const nb::object output = circuit_builder_fields::circuit.get(self, *this);
    append_operation(output.attr(ops_name), name, qbits);
    widen(output, largest_qubit(qbits));
}

void builder_append_gate(nb::handle builder, nb::handle gate) {
    static nb::handle name = interned("append_gate");
    const nb::object held = nb::borrow(builder), gate_held = nb::borrow(gate);
    if (is_native(held, name)) {
        cpp_part<CircuitBuilder>(held).append_gate(held, gate_held);
    } else {
        held.attr(name)(gate_held);
    }
}

nb::object builder_get_circuit(nb::handle builder) {
    static nb::handle name = interned("get_circuit");
    const nb::object held = nb::borrow(builder);
    if (is_native(held, name)) return circuit_builder_fields::circuit.get(held);
    return held.attr(name)();
}

CircuitWriter::CircuitWriter(nb::handle builder)
    : self_(nb::borrow(builder)),
      builder_(cpp_part<CircuitBuilder>(builder)),
      circuit_(circuit_builder_fields::circuit.get(builder)) {
    static nb::handle ops_name = interned("ops");
    gate_dic_ = gate_dictionary(circuit_);
    ops_ = circuit_.attr(ops_name);
    if (PyDict_CheckExact(gate_dic_.ptr()) && PyDict_GET_SIZE(gate_dic_.ptr()) == 0) {
        known_.emplace(circuit_builder_fields::key.get(self_, builder_));
    }
}

void CircuitWriter::append_gate(nb::handle gate_handle) {
    const nb::object gate_object = nb::borrow(gate_handle);
    nb::object name = builder_.populate(self_, gate_object, &gate_dic_, known());
    const nb::object qbits = gate_fields::qbits.get(gate_object);
    append_operation(ops_, name, qbits);
    const std::int64_t largest = largest_qubit(qbits);
    largest_ = any_ ? std::max(largest_, largest) : largest;
    any_ = true;
}

void CircuitWriter::append_parts(nb::handle names, nb::handle qbits, std::span<const Qubit> qubits,
                                 std::span<const std::int64_t> ctrls, nb::object matrix) {
    const std::int64_t total_controls = checked_sum(ctrls, "the sum of ctrls");
    const auto nbqbits = static_cast<std::int64_t>(qubits.size());
    nb::object name =
        builder_.write_levels(self_, gate_dic_, names, ctrls, total_controls, nbqbits, std::move(matrix), known());
    append_operation(ops_, name, qbits);
    if (qubits.empty()) raise(PyExc_ValueError, "max() arg is an empty sequence");
    const std::int64_t largest = *std::max_element(qubits.begin(), qubits.end());
    largest_ = any_ ? std::max(largest_, largest) : largest;
    any_ = true;
}

void CircuitWriter::finish() {
    if (known_) circuit_builder_fields::key.set(self_, builder_, known_->key());
    if (any_) widen(circuit_, largest_);
}

}  // namespace meldix
