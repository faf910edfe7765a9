#include "meldix/records/circuit_records.h"

#include <cstring>

#include "meldix/arrays.h"
#include "meldix/circuit_builder.h"
#include "meldix/fields.h"
#include "meldix/host.h"
#include "meldix/kernels/controls.h"
#include "meldix/python.h"

namespace meldix {

namespace {

using kernels::GateRecord;
using kernels::StoredMatrix;

[[noreturn]] void refuse(const char* what) { throw NotRepresentable(what); }

// `obj.<name>` for an interned name.
nb::object attribute(nb::handle obj, nb::handle name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

// An exact integer that fits 64 bits.
std::int64_t exact_int(nb::handle value) {
    if (!PyLong_CheckExact(value.ptr())) refuse("not an exact integer");
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) refuse("an integer beyond 64 bits");
    return result;
}

// A definition key: an exact text, named by itself unless it starts with "_".
nb::object name_of_key(nb::handle key) {
    if (!PyUnicode_CheckExact(key.ptr())) refuse("a definition key that is not an exact text");
    const bool anonymous = PyUnicode_GET_LENGTH(key.ptr()) > 0 && PyUnicode_READ_CHAR(key.ptr(), 0) == '_';
    return anonymous ? nb::none() : nb::borrow(key);
}

// `gate_dic[key]` of an exact dictionary.
nb::object definition_of(nb::handle gate_dic, nb::handle key) {
    PyObject* found = PyDict_GetItemWithError(gate_dic.ptr(), key.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw nb::python_error();
        refuse("a key without a definition");
    }
    return nb::borrow(found);
}

// A definition's control count, when it counts: set and above zero.
std::int64_t control_count(nb::handle definition) {
    static nb::handle nbctrls = interned("nbctrls");
    const nb::object count = attribute(definition, nbctrls);
    if (count.is_none()) return 0;
    const std::int64_t value = exact_int(count);
    return value > 0 ? value : 0;
}

// The qubits of an operation: an exact list or tuple of exact integers.
kernels::QubitVector qubits_of(nb::handle qbits) {
    if (!PyList_CheckExact(qbits.ptr()) && !PyTuple_CheckExact(qbits.ptr())) refuse("a qubit list of another type");
    kernels::QubitVector qubits;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(qbits.ptr());
    PyObject** items = PySequence_Fast_ITEMS(qbits.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) qubits.push_back(exact_int(items[i]));
    return qubits;
}

}  // namespace

CircuitRecords::CircuitRecords(nb::handle circuit, bool with_diag, bool with_ctrl)
    : circuit_(nb::borrow(circuit)), with_diag_(with_diag) {
    static nb::handle gate_dic = interned("gateDic"), type_name = interned("type"), gate_name = interned("gate"),
                      qbits_name = interned("qbits"), subgate = interned("subgate");
    gate_dic_ = attribute(circuit_, gate_dic);
    if (!PyDict_CheckExact(gate_dic_.ptr())) refuse("a gate dictionary of another type");
    const nb::object gate_type = host().GATETYPE;
    if (!PyLong_CheckExact(gate_type.ptr())) refuse("a gate type that is not an exact integer");
    for (nb::handle op : host().ops_iterate(circuit_)) {
        // The operation's fields in the order the gate builder reads them.
        const nb::object type = attribute(op, type_name);
        if (!PyLong_CheckExact(type.ptr()) || !type.equal(gate_type)) refuse("an operation that is not a gate");
        nb::object key = attribute(op, gate_name);
        nb::object names = name_of_key(key);
        GateRecord record;
        if (with_ctrl) {
            nb::object definition = definition_of(gate_dic_, key);
            if (control_count(definition) > 0) {
                nb::list levels;
                levels.append(names);
                nb::set seen;
                seen.add(key);
                for (std::int64_t count; (count = control_count(definition)) > 0;) {
                    record.ctrls.push_back(count);
                    key = attribute(definition, subgate);
                    levels.append(name_of_key(key));
                    if (seen.contains(key)) refuse("controlled definitions that loop");
                    seen.add(key);
                    definition = definition_of(gate_dic_, key);
                }
                names = std::move(levels);
            }
        }
        record.stored = stored_matrix(key, record.diagonal);
        const nb::object qbits = attribute(op, qbits_name);
        record.qubits = qubits_of(qbits);
        record.origin = static_cast<std::int64_t>(origins_.size());
        origins_.push_back({qbits, std::move(names)});
        gates.push_back(std::move(record));
    }
}

StoredMatrix CircuitRecords::keep(nb::object array, bool vector) {
    ComplexArray view = complex_view(array);
    // Entries read in place only: a conversion would be a copy that the output does not share.
    if (!view.owner.is(array) || view.ndim != (vector ? 1u : 2u)) refuse("an array of another form");
    arrays_.push_back(std::move(array));
    return StoredMatrix(view.data, view.rows, view.cols, vector, static_cast<std::int64_t>(arrays_.size() - 1));
}

StoredMatrix CircuitRecords::stored_matrix(nb::handle key, bool& diagonal) {
    PyObject* cached = PyDict_GetItemWithError(matrices_.ptr(), key.ptr());
    if (cached) {
        const Cached& entry = cached_[PyLong_AsSize_t(cached)];
        diagonal = entry.diagonal;
        return entry.stored;
    }
    if (PyErr_Occurred()) throw nb::python_error();

    static nb::handle matrix = interned("matrix");
    nb::object array = host().circ_to_np(attribute(definition_of(gate_dic_, key), matrix));
    StoredMatrix stored = keep(array, false);
    diagonal = false;
    if (with_diag_) {
        if (!stored.is_square()) refuse("a matrix that is not square");
        if (kernels::is_diagonal(stored.data(), stored.rows())) {
            Complex* out = nullptr;
            nb::object vector = new_complex_array({stored.rows()}, &out);
            kernels::matrix_diagonal(stored.data(), stored.rows(), stored.cols(), out);
            stored = keep(std::move(vector), true);
            diagonal = true;
        }
    }
    matrices_[key] = nb::int_(cached_.size());
    cached_.push_back({stored, diagonal});
    return stored;
}

nb::object CircuitRecords::array_of(const StoredMatrix& stored) const {
    if (stored.host() >= 0) return arrays_[static_cast<std::size_t>(stored.host())];
    Complex* out = nullptr;
    nb::object array = stored.is_vector() ? new_complex_array({stored.rows()}, &out)
                                          : new_complex_array({stored.rows(), stored.cols()}, &out);
    std::memcpy(static_cast<void*>(out), stored.data(), stored.size() * sizeof(Complex));
    return array;
}

nb::object CircuitRecords::write(const std::vector<GateRecord>& records) const {
    CircuitWriter writer(make_instance<CircuitBuilder>());  // the builder is this call's alone
    for (const GateRecord& record : records) {
        // Gates emptied by merging carry no qubit and have nothing left to write.
        if (record.qubits.empty()) continue;
        nb::object names, qbits;
        if (record.origin >= 0) {
            const Origin& origin = origins_[static_cast<std::size_t>(record.origin)];
            names = origin.names;
            qbits = origin.qbits;
        } else {
            names = nb::none();
            if (record.names == GateRecord::Names::kAnonymousLevels) {
                names = nb::steal(PyList_New(static_cast<Py_ssize_t>(record.ctrls.size() + 1)));
                if (!names.is_valid()) throw nb::python_error();
                for (std::size_t i = 0; i <= record.ctrls.size(); ++i) {
                    PyList_SET_ITEM(names.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(Py_None));
                }
            }
            qbits = int_list(record.qubits);
        }
        writer.append_parts(names, qbits, record.qubits, record.ctrls,
                            array_of(kernels::expanded(record, false, true)));
    }
    writer.finish();
    const nb::object result = writer.circuit();
    static nb::handle nbqbits = interned("nbqbits");
    result.attr(nbqbits) = attribute(circuit_, nbqbits);
    return result;
}

}  // namespace meldix
