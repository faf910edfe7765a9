#include "meldix/records/circuit_records.h"

#include <algorithm>
#include <string_view>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "meldix/arrays.h"
#include "meldix/circuit_builder.h"
#include "meldix/construction.h"
#include "meldix/gate.h"
#include "meldix/gate_builder.h"
#include "meldix/host.h"
#include "meldix/kernels/qubits.h"
#include "meldix/python.h"

namespace meldix {

namespace {

using kernels::GateRecord;
using kernels::StoredMatrix;

// `obj.<name>` of an object of an exact host record type: a plain instance attribute, read without running
// anything of the input. Invalid when the object has no such attribute.
nb::object field_of(nb::handle obj, nb::handle name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (value) return nb::steal(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return {};
}

bool is_exactly(nb::handle obj, nb::handle type) { return Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(type.ptr()); }

// The definition of a plain text key in an exact dictionary of plain text keys, when it is an exact host definition.
nb::object definition_of(nb::handle gate_dic, nb::handle key) {
    PyObject* found = PyDict_GetItemWithError(gate_dic.ptr(), key.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw nb::python_error();
        return {};
    }
    if (!is_exactly(found, host().GateDefinition)) return {};
    return nb::borrow(found);
}

// The records' reading of control levels (unwrap_levels): plain fields of exact host records only, refusing
// anything else, so that no Python code of the input runs.
struct PlainLevels {
    using Count = std::int64_t;
    nb::handle gate_dic;
    decltype(GateRecord::ctrls)& ctrls;

    nb::object definition(nb::handle key) const { return definition_of(gate_dic, key); }
    // `nbctrls` as an integer: None reads as 0; false for a value that is neither None nor an exact integer.
    static bool read_count(nb::handle definition, Count& count) {
        static nb::handle nbctrls = interned("nbctrls");
        const nb::object value = field_of(definition, nbctrls);
        count = 0;
        if (!value.is_valid()) return false;
        return value.is_none() || plain_integer(value, count);
    }
    static bool counts(Count count) { return count > 0; }
    void level(Count count) const { ctrls.push_back(count); }
    static nb::object subgate(nb::handle definition) {
        static nb::handle subgate = interned("subgate");
        nb::object key = field_of(definition, subgate);
        return key.is_valid() && plain_text(key) ? key : nb::object();
    }
    static bool loops_back(nb::handle) { return false; }
};

// The qubits of an operation: an exact list or tuple of distinct plain integers.
bool qubits_of(nb::handle qbits, kernels::QubitVector& qubits) {
    if (!PyList_CheckExact(qbits.ptr()) && !PyTuple_CheckExact(qbits.ptr())) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(qbits.ptr());
    PyObject** items = PySequence_Fast_ITEMS(qbits.ptr());
    qubits.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        std::int64_t qubit = 0;
        if (!plain_integer(items[i], qubit)) return false;
        // A qubit listed twice fails when merged and not otherwise: the objects decide where.
        if (kernels::contains(qubits, qubit)) return false;
        qubits.push_back(qubit);
    }
    return true;
}

// Whether a stored form of `qubits` qubits fits them: a matrix of side 2^qubits, or a diagonal of 2^qubits entries.
bool fits(const StoredMatrix& stored, std::size_t qubits) {
    if (qubits >= 64) return false;
    const std::size_t side = std::size_t{1} << qubits;
    return stored.rows() == side && (stored.is_vector() || stored.cols() == side);
}

// Whether the gate builder's conversion of the matrix of `definition` (an exact host definition) runs no Python code
// of the input: an exact host matrix of exact integer extents whose entries are a numeric numpy array, or an exact
// list or tuple of exact numbers.
bool definition_converts_plainly(nb::handle definition) {
    static nb::handle matrix_name = interned("matrix"), rows = interned("nRows"), cols = interned("nCols"),
                      data_name = interned("data"), dtype = interned("dtype"), kind = interned("kind");
    // Held for the interpreter's life, as the names of host.h.
    static nb::handle ndarray = nb::object(nb::module_::import_("numpy").attr("ndarray")).release();
    const nb::object matrix = field_of(definition, matrix_name);
    if (!matrix.is_valid() || !is_exactly(matrix, host().Matrix)) return false;
    for (nb::handle name : {rows, cols}) {
        const nb::object extent = field_of(matrix, name);
        if (!extent.is_valid() || !PyLong_CheckExact(extent.ptr())) return false;
    }
    const nb::object data = field_of(matrix, data_name);
    if (!data.is_valid()) return false;
    if (is_exactly(data, ndarray)) {
        const nb::object code = data.attr(dtype).attr(kind);
        const std::string_view numeric = "biufc";
        return PyUnicode_CheckExact(code.ptr()) && PyUnicode_GET_LENGTH(code.ptr()) == 1 &&
               numeric.find(static_cast<char>(PyUnicode_READ_CHAR(code.ptr(), 0))) != std::string_view::npos;
    }
    if (!PyList_CheckExact(data.ptr()) && !PyTuple_CheckExact(data.ptr())) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(data.ptr());
    PyObject** items = PySequence_Fast_ITEMS(data.ptr());
    return std::all_of(items, items + size, [](PyObject* item) {
        return PyLong_CheckExact(item) || PyFloat_CheckExact(item) || PyComplex_CheckExact(item);
    });
}

// Whether the gate dictionary `gate_dic` is an exact dict of plain text keys: a lookup may compare the key sought
// with any key of equal hash, which for a text of another type runs its `__eq__`.
bool plain_dictionary(nb::handle gate_dic) {
    if (!gate_dic.is_valid() || !PyDict_CheckExact(gate_dic.ptr())) return false;
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(gate_dic.ptr(), &position, &key, &value)) {
        if (!plain_text(key)) return false;
    }
    return true;
}

// Whether reading each of `names` on an exact instance of `type` runs no Python code: Python's generic lookup, and
// no descriptor under the name (a slot's member descriptor reads in C).
bool reads_fields_plainly(nb::handle type, std::initializer_list<const char*> names) {
    auto* cls = reinterpret_cast<PyTypeObject*>(type.ptr());
    if (cls->tp_getattro != PyObject_GenericGetAttr) return false;
    return std::all_of(names.begin(), names.end(), [cls](const char* name) {
        PyObject* found = _PyType_Lookup(cls, interned(name).ptr());  // borrowed; runs no Python code
        return !found || !Py_TYPE(found)->tp_descr_get || Py_IS_TYPE(found, &PyMemberDescr_Type);
    });
}

// Whether reading `name` on the class `type` runs no Python code: the metaclass is `type` itself, and what the class
// holds under the name is no descriptor.
bool reads_class_attribute_plainly(nb::handle type, const char* name) {
    if (!Py_IS_TYPE(type.ptr(), &PyType_Type)) return false;
    PyObject* found = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(type.ptr()), interned(name).ptr());
    return !found || !Py_TYPE(found)->tp_descr_get;
}

// Whether writing gives the records' storage back as it goes. That costs moving the records, and a later compile
// faulting the pages in again (at 10^5 gates a fifth of the floor's time, where the records are most of what it
// holds): worth it only for records of a few MiB at least, and once merging has emptied a quarter of them or more,
// as its products, which the output copies, then hold as much memory again. A compile that merges little keeps its
// pages.
bool gives_back(const std::vector<GateRecord>& records) {
    constexpr std::size_t kFrom = std::size_t{4} << 20;
    return records.capacity() * sizeof(GateRecord) >= kFrom && records.size() * 4 <= records.capacity() * 3;
}

// The storage of a vector of records past its last record, given back to the system page by page as the vector
// shrinks, so that the output growing meanwhile does not raise the process's peak by as much: the storage stays
// allocated, and a page given back reads as zeros if it is ever used again.
class ReleasedTail {
public:
    /// `records`' storage, given back past its last record at once.
    explicit ReleasedTail(const std::vector<GateRecord>& records)
        : page_(page_size()), released_(address(records.data() + records.capacity()) / page_ * page_) {
        give_back(records);
    }

    /// Gives back the whole pages past the last record once they add up to a batch, a few calls per circuit.
    void follow(const std::vector<GateRecord>& records) {
        if (address(records.data() + records.size()) + kBatch < released_) give_back(records);
    }

private:
    static constexpr std::uintptr_t kBatch = 256 * 1024;

    static std::uintptr_t page_size() {
#if defined(__linux__)
        return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
#else
        return 4096;
#endif
    }
    static std::uintptr_t address(const GateRecord* record) { return reinterpret_cast<std::uintptr_t>(record); }
    void give_back(const std::vector<GateRecord>& records) {
        const std::uintptr_t first = (address(records.data() + records.size()) + page_ - 1) / page_ * page_;
        if (first >= released_) return;
#if defined(__linux__)
        madvise(reinterpret_cast<void*>(first), released_ - first, MADV_DONTNEED);
#endif
        released_ = first;
    }

    std::uintptr_t page_;
    std::uintptr_t released_;  ///< the lowest address given back, or the last page boundary of the storage
};

// Whether `ops_iterate(circuit)` yields the items of the circuit's `ops` (nothing for None), a list or tuple read once
// no Python code of the input runs: the host's own function, still running the code it was bound with, whose contract
// is the circuit's operations in order. The records then read the list in place, without resuming a generator for
// each operation, which costs as much as reading the operation's three fields.
bool iterates_circuit_ops() {
    const Host& names = host();
    return names.ops_iterate_code.is_valid() && PyFunction_Check(names.ops_iterate.ptr()) &&
           PyFunction_GET_CODE(names.ops_iterate.ptr()) == names.ops_iterate_code.ptr();
}

// A gate's own name or names: the gate builder makes a new list of names for each gate of a controlled
// definition, which the records share between the gates of one key.
nb::object own_names(nb::handle names) {
    if (!PyList_CheckExact(names.ptr())) return nb::borrow(names);
    nb::object copy = nb::steal(PyList_GetSlice(names.ptr(), 0, PY_SSIZE_T_MAX));
    if (!copy.is_valid()) throw nb::python_error();
    return copy;
}

}  // namespace

bool CircuitRecords::reads_plainly() {
    const Host& names = host();
    return reads_fields_plainly(names.Circuit, {"ops", "gateDic", "nbqbits"}) &&
           reads_fields_plainly(names.Op, {"type", "gate", "qbits"}) &&
           reads_fields_plainly(names.GateDefinition, {"matrix", "nbctrls", "subgate"}) &&
           reads_fields_plainly(names.Matrix, {"nRows", "nCols", "data"}) &&
           reads_class_attribute_plainly(names.OpType, "GATETYPE");
}

CircuitRecords::CircuitRecords(nb::handle circuit, nb::object gate_dic, nb::object gate_type, bool with_diag,
                               bool with_ctrl)
    : circuit_(nb::borrow(circuit)), gate_dic_(std::move(gate_dic)), gate_type_(std::move(gate_type)),
      with_diag_(with_diag), with_ctrl_(with_ctrl) {}

std::optional<CircuitRecords> CircuitRecords::read(nb::handle circuit, bool with_diag, bool with_ctrl) {
    static nb::handle gate_dic_name = interned("gateDic"), ops_name = interned("ops");
    const Host& names = host();
    if (!is_exactly(circuit, names.Circuit)) return std::nullopt;
    // Read as the gate builder reads it, so that a value replaced on the host's class counts here too.
    nb::object type = gate_type();
    if (!PyLong_CheckExact(type.ptr())) return std::nullopt;
    nb::object gate_dic = field_of(circuit, gate_dic_name);
    if (!plain_dictionary(gate_dic)) return std::nullopt;
    // The host iterates the circuit's own list: iterating it again takes nothing from it, which a one-shot
    // iterator would lose.
    const nb::object ops = field_of(circuit, ops_name);
    if (!ops.is_valid() || !(ops.is_none() || PyList_CheckExact(ops.ptr()) || PyTuple_CheckExact(ops.ptr()))) {
        return std::nullopt;
    }
    CircuitRecords records(circuit, std::move(gate_dic), std::move(type), with_diag, with_ctrl);
    if (!ops.is_none()) {
        const auto count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(ops.ptr()));
        records.gates.reserve(count);
        records.gate_keys_.reserve(count);
        records.origins_.reserve(count);
    }
    if (!records.read_operations(ops)) return std::nullopt;
    return records;
}

bool CircuitRecords::read_operations(nb::handle ops) {
    if (iterates_circuit_ops()) {
        if (ops.is_none()) return true;
        // The size read at each step, and each operation held while it is read, as the list's own iterator does:
        // a finalizer run by an allocation may change the list.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(ops.ptr()); ++i) {
            const nb::object op = nb::borrow(PySequence_Fast_GET_ITEM(ops.ptr(), i));
            if (read_operation(op) != OperationRead::kRead) return false;
        }
        return true;
    }
    for (nb::handle op : host().ops_iterate(circuit_)) {
        if (read_operation(op) != OperationRead::kRead) return false;
    }
    return true;
}

CircuitRecords::OperationRead CircuitRecords::read_operation(nb::handle op) {
    static nb::handle type_name = interned("type"), gate_name = interned("gate"), qbits_name = interned("qbits");
    // The operation's fields in the order the gate builder reads them.
    if (!is_exactly(op, host().Op)) return OperationRead::kRefused;
    const nb::object type = field_of(op, type_name);
    if (!type.is_valid() || !PyLong_CheckExact(type.ptr()) || !type.equal(gate_type_)) return OperationRead::kRefused;
    const nb::object key = field_of(op, gate_name);
    if (!key.is_valid() || !plain_text(key)) return OperationRead::kRefused;
    converted_.reset();
    const KeyReading* reading = reading_of(key);
    if (!reading) return converted_ ? OperationRead::kConverted : OperationRead::kRefused;
    // Past a conversion of its own, a refused operation is finished by the objects from its converted definition.
    const OperationRead refused = converted_ ? OperationRead::kConverted : OperationRead::kRefused;
    if (reading != &unshared_ && converted_) unshared_ = *reading;
    GateRecord& record = gates.emplace_back();
    const nb::object qbits = field_of(op, qbits_name);
    const bool plain = qbits.is_valid() && qubits_of(qbits, record.qubits) && reading->controls >= 0 &&
                       static_cast<std::uint64_t>(reading->controls) <= record.qubits.size();
    record.ctrls = reading->ctrls;
    if (!plain || (converting_ && !settle(gates.size() - 1, reading->number))) {
        gates.pop_back();
        return refused;
    }
    record.origin = static_cast<std::int64_t>(origins_.size());
    origins_.push_back({qbits, reading->names});
    gate_keys_.push_back(reading->number);
    return OperationRead::kRead;
}

const CircuitRecords::KeyReading* CircuitRecords::reading_of(nb::handle key) {
    // A reading is shared by the operations of equal exact texts. A numpy text names its gate itself, as it does on
    // the objects' path, where a reading shared with an equal exact text would name it with that text.
    const bool shared = PyUnicode_CheckExact(key.ptr());
    // Operations name their definitions with a few text objects, each met again and again: a table by address finds
    // most of them without hashing. An entry holds its key, so that no other object takes that address meanwhile.
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(key.ptr());
    RecentKey& recent = recent_keys_[((address >> 4) * 0x9E3779B97F4A7C15ull) >> 56];
    if (shared) {
        if (recent.key.is(key)) return &readings_[recent.reading];
        PyObject* known = PyDict_GetItemWithError(reading_numbers_.ptr(), key.ptr());
        if (known) {
            recent = {nb::borrow(key), static_cast<std::uint32_t>(PyLong_AsSize_t(known))};
            return &readings_[recent.reading];
        }
        if (PyErr_Occurred()) throw nb::python_error();
    }
    KeyReading reading;
    nb::object innermost = nb::borrow(key);
    reading.names = name_of_key(key);
    if (with_ctrl_) {
        PlainLevels reader{gate_dic_, reading.ctrls};
        if (!unwrap_levels(reader, innermost, reading.names)) return nullptr;
    }
    for (std::int64_t count : reading.ctrls) {
        if (__builtin_add_overflow(reading.controls, count, &reading.controls)) {
            reading.controls = -1;  // more controls than any operation has qubits
            break;
        }
    }
    const std::size_t forgotten = forgotten_;
    const std::optional<std::uint32_t> number = key_number(innermost);
    if (number) reading.number = *number;
    // Python code of the input ran in the conversion: what was read before it holds for this operation only.
    if (forgotten_ != forgotten || !number || !shared) {
        unshared_ = std::move(reading);
        return number ? &unshared_ : nullptr;
    }
    if (PyDict_SetItem(reading_numbers_.ptr(), key.ptr(), nb::int_(readings_.size()).ptr()) < 0) {
        throw nb::python_error();
    }
    recent = {nb::borrow(key), static_cast<std::uint32_t>(readings_.size())};
    readings_.push_back(std::move(reading));
    return &readings_.back();
}

void CircuitRecords::forget_readings() {
    readings_.clear();
    PyDict_Clear(reading_numbers_.ptr());
    recent_keys_.fill({});
    ++forgotten_;
}

std::optional<std::uint32_t> CircuitRecords::key_number(nb::handle key) {
    PyObject* known = PyDict_GetItemWithError(key_numbers_.ptr(), key.ptr());
    if (known) return static_cast<std::uint32_t>(PyLong_AsSize_t(known));
    if (PyErr_Occurred()) throw nb::python_error();
    // A key met for the first time must have a definition to convert.
    const nb::object definition = definition_of(gate_dic_, key);
    if (!definition.is_valid()) return std::nullopt;
    const auto number = static_cast<std::uint32_t>(keys_.size());
    key_numbers_[key] = nb::int_(number);
    keys_.push_back({nb::borrow(key), StoredMatrix(), false});
    if (!converting_) {
        if (plain_conversions_) plain_conversions_ = definition_converts_plainly(definition);
        return number;
    }
    const bool runs_input_code = !definition_converts_plainly(definition);
    if (runs_input_code) {
        read_before_conversion_ = gates.size();
        forget_readings();
    }
    const bool held = convert_key(number);
    converted_ = number;
    if (runs_input_code && !read_again_after_conversion()) return std::nullopt;
    if (!held) return std::nullopt;
    return number;
}

bool CircuitRecords::read_again_after_conversion() {
    static nb::handle gate_dic_name = interned("gateDic");
    // The circuit's class may have been swapped; its dictionary and the gate type rebound, or given keys whose
    // comparisons run Python code.
    if (!is_exactly(circuit_, host().Circuit) || !(*still_holds_)()) return false;
    nb::object gate_dic = field_of(circuit_, gate_dic_name);
    nb::object type = gate_type();
    if (!plain_dictionary(gate_dic) || !PyLong_CheckExact(type.ptr())) return false;
    gate_dic_ = std::move(gate_dic);
    gate_type_ = std::move(type);
    return true;
}

bool CircuitRecords::convert_key(std::size_t number) {
    Key& entry = keys_[number];
    bool diagonal = false;
    nb::object array = convert_definition(gate_dic_, entry.key, with_diag_, diagonal);
    conversions_[entry.key] = array;
    entry.diagonal = diagonal;
    return keep(std::move(array), diagonal, entry.stored);
}

bool CircuitRecords::settle(std::size_t gate, std::uint32_t key) {
    const Key& entry = keys_[key];
    GateRecord& record = gates[gate];
    record.stored = entry.stored;
    record.diagonal = entry.diagonal;
    return fits(record.stored, record.qubits.size() - static_cast<std::size_t>(record.nbctrls()));
}

bool CircuitRecords::convert() {
    // Nothing converted runs Python code of the input, so what was read stands. Keys are numbered in the order of
    // first use, which is the order the gate builder converts them in.
    for (std::size_t number = 0; number < keys_.size(); ++number) {
        if (!convert_key(number)) return false;
    }
    for (std::size_t gate = 0; gate < gates.size(); ++gate) {
        if (!settle(gate, gate_keys_[gate])) return false;
    }
    return true;
}

std::optional<CircuitRecords::Unfinished> CircuitRecords::read_converting(const std::function<bool()>& still_holds) {
    gates.clear();
    gate_keys_.clear();
    origins_.clear();
    keys_.clear();
    PyDict_Clear(key_numbers_.ptr());
    forget_readings();
    converting_ = true;
    still_holds_ = &still_holds;
    const nb::object operations = nb::steal(PyObject_GetIter(host().ops_iterate(circuit_).ptr()));
    if (!operations.is_valid()) throw nb::python_error();
    while (true) {
        const nb::object op = nb::steal(PyIter_Next(operations.ptr()));
        if (!op.is_valid()) {
            if (PyErr_Occurred()) throw nb::python_error();
            break;
        }
        const OperationRead read = read_operation(op);
        if (read == OperationRead::kRead) continue;
        Unfinished stop{op, read == OperationRead::kConverted, {}, {}, false, {}, operations};
        if (stop.converted) {
            const Key& entry = keys_[*converted_];
            stop.data = conversions_[entry.key];
            stop.names = own_names(unshared_.names);
            stop.diagonal = entry.diagonal;
            stop.ctrls.assign(unshared_.ctrls.begin(), unshared_.ctrls.end());
        }
        return stop;
    }
    // The objects read their gates' qubit lists once every conversion has run: those of the gates read before the
    // last conversion that ran Python code are read again.
    for (std::size_t gate = 0; gate < read_before_conversion_; ++gate) {
        GateRecord& record = gates[gate];
        record.qubits.clear();
        if (!qubits_of(origins_[gate].qbits, record.qubits) ||
            static_cast<std::uint64_t>(record.nbctrls()) > record.qubits.size() || !settle(gate, gate_keys_[gate])) {
            return Unfinished{};
        }
    }
    return std::nullopt;
}

nb::object CircuitRecords::gate_object(std::size_t gate) const {
    const Key& entry = keys_[gate_keys_[gate]];
    const Origin& origin = origins_[gate];
    return make_instance<Gate>(arrays_[static_cast<std::size_t>(entry.stored.host())], origin.qbits,
                               own_names(origin.names), nb::bool_(entry.diagonal), int_list(gates[gate].ctrls));
}

bool CircuitRecords::keep(nb::object array, bool vector, StoredMatrix& stored) {
    ComplexArray view = complex_view(array);
    // Entries read in place only: a conversion would be a copy that the output does not share.
    if (!view.owner.is(array) || view.ndim != (vector ? 1u : 2u)) return false;
    arrays_.push_back(std::move(array));
    stored = StoredMatrix(view.data, view.rows, view.cols, vector, static_cast<std::int64_t>(arrays_.size() - 1));
    return true;
}

nb::object CircuitRecords::array_of(const StoredMatrix& stored) const {
    if (stored.host() >= 0) return arrays_[static_cast<std::size_t>(stored.host())];
    // Entries the records made, handed over without a copy: the array holds a share of them, and frees them when it
    // dies, whatever the host keeps of it. Shares are counted under the GIL, which Python objects are freed with.
    auto* share = new StoredMatrix(stored);
    nb::object owner = nb::steal(PyCapsule_New(share, nullptr, [](PyObject* capsule) {
        delete static_cast<StoredMatrix*>(PyCapsule_GetPointer(capsule, nullptr));
    }));
    if (!owner.is_valid()) {
        delete share;
        throw nb::python_error();
    }
    auto* data = const_cast<Complex*>(stored.data());
    return stored.is_vector() ? complex_array_over(data, {stored.rows()}, std::move(owner))
                              : complex_array_over(data, {stored.rows(), stored.cols()}, std::move(owner));
}

void CircuitRecords::write_record(CircuitWriter& writer, const GateRecord& record) const {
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
    writer.append_parts(names, qbits, record.qubits, record.ctrls, array_of(kernels::expanded(record, false, true)));
}

nb::object CircuitRecords::write(std::vector<GateRecord>& records) const {
    // Gates emptied by merging carry no qubit and have nothing to write. Each product is freed once written, and the
    // output's matrices take its place.
    std::erase_if(records, [](const GateRecord& record) { return record.qubits.empty(); });
    CircuitWriter writer(make_instance<CircuitBuilder>());  // the builder is this call's alone
    if (!gives_back(records)) {
        for (GateRecord& record : records) {
            write_record(writer, record);
            record.stored = StoredMatrix();
        }
        records.clear();
    } else {
        // Large records give their memory back as they are written, so that the output does not grow beside them:
        // taken from the back in the circuit's order, the pages past the last record released as it moves down.
        std::reverse(records.begin(), records.end());
        ReleasedTail released(records);
        while (!records.empty()) {
            write_record(writer, records.back());
            records.pop_back();
            released.follow(records);
        }
    }
    writer.finish();
    const nb::object result = writer.circuit();
    static nb::handle nbqbits = interned("nbqbits");
    result.attr(nbqbits) = circuit_.attr(nbqbits);
    return result;
}

}  // namespace meldix
