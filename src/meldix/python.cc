/*
 * Wraps the CPython C API for the rest of the extension: interned names, truth and membership
 * tests, integer reading and writing, and error raising. Every failing call sets Python's error
 * indicator and then throws nb::python_error, so callers see every Python failure as a C++
 * exception. The integer readers first try exact lists and tuples of exact ints without running
 * any Python code. Only when that fails do they fall back to Python's own protocols.
 */
#include "meldix/python.h"

#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace meldix {

// Points nanobind's global internals at the given state, so that the nanobind calls made from here
// use it.
void attach_nanobind(nb::detail::nb_internals* state) { nb::detail::internals = state; }

nb::handle interned(const char* text) {
    // Each name is interned once, and its reference is kept for the life of the process. That is
    // why callers may hold the returned borrowed handle indefinitely: two calls of
    // interned("compile_job") give the same object.
    static auto* strings = new std::unordered_map<std::string, PyObject*>();  // lives as long as the process
    auto it = strings->find(text);
    if (it != strings->end()) return it->second;
    // A failure caches nothing, so the next call with the same text tries again.
    PyObject* string = PyUnicode_InternFromString(text);
    if (!string) throw nb::python_error();
    strings->emplace(text, string);
    return string;
}

// The error indicator must be set before the throw, because nb::python_error captures it when
// constructed.
void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw nb::python_error();
}

void raise(PyObject* type, nb::handle message) {
    PyErr_SetObject(type, message.ptr());
    throw nb::python_error();
}

// A null message gives a bare AssertionError, as a Python `assert` without a message does.
void raise_assertion(const char* message) {
    if (message) {
        PyErr_SetString(PyExc_AssertionError, message);
    } else {
        PyErr_SetNone(PyExc_AssertionError);
    }
    throw nb::python_error();
}

bool assertions_enabled() {
    // The optimisation level is fixed when the interpreter starts.
    static const bool enabled = [] {
        nb::object flags = nb::module_::import_("sys").attr("flags");
        return nb::cast<long>(flags.attr("optimize")) == 0;
    }();
    return enabled;
}

bool truthy(nb::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw nb::python_error();
    return result != 0;
}

bool starts_with_underscore(nb::handle key) {
    // Fast path for str: an empty string gives false. Any other key answers through its own
    // startswith, and a failure there propagates.
    if (PyUnicode_Check(key.ptr())) {
        return PyUnicode_GET_LENGTH(key.ptr()) > 0 && PyUnicode_READ_CHAR(key.ptr(), 0) == '_';
    }
    nb::object held = nb::borrow(key);
    return truthy(held.attr("startswith")("_"));
}

bool contains(nb::handle container, nb::handle key) {
    // References are held for the call, since a __contains__ may run Python code that drops the
    // caller's last one.
    nb::object held_container = nb::borrow(container), held_key = nb::borrow(key);
    int result = PySequence_Contains(held_container.ptr(), held_key.ptr());
    if (result < 0) throw nb::python_error();
    return result != 0;
}

bool contains_qubit(nb::handle collection, Qubit qubit) {
    const nb::object held = nb::borrow(collection);
    if (PyList_CheckExact(held.ptr()) || PyTuple_CheckExact(held.ptr())) {
        // Nothing below runs Python code, so the sequence cannot change while it is scanned.
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(held.ptr());
        PyObject** items = PySequence_Fast_ITEMS(held.ptr());
        bool plain = true;
        for (Py_ssize_t i = 0; i < size && plain; ++i) {
            // Any item that is not an exact int sends the whole search to Python's equality. For
            // example, [True] with qubit 1 leaves the scan here, and contains then finds True ==
            // 1.
            if (!PyLong_CheckExact(items[i])) {
                plain = false;
                break;
            }
            int overflow = 0;
            const long long value = PyLong_AsLongLongAndOverflow(items[i], &overflow);
            // An item beyond the long long range cannot equal the qubit, so it is skipped rather
            // than raised.
            if (!overflow && value == qubit) return true;
        }
        if (plain) return false;
    }
    nb::object key = nb::steal(PyLong_FromLongLong(qubit));
    if (!key.is_valid()) throw nb::python_error();
    return contains(held, key);
}

bool compare_count(std::size_t count, nb::handle value, int op) {
    if (PyLong_CheckExact(value.ptr())) {
        int overflow = 0;
        const long long bound = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // A value beyond the 64-bit range is beyond every count on its own side.
        const auto own = static_cast<long long>(count);
        // Overflow is +1 when the bound exceeds the range, which makes the count smaller. For
        // example, count 3 against 2**70 gives order -1, so Py_LT answers true.
        const int order = overflow != 0 ? -overflow : (own < bound ? -1 : own > bound ? 1 : 0);
        switch (op) {
            case Py_LT:
                return order < 0;
            case Py_LE:
                return order <= 0;
            case Py_EQ:
                return order == 0;
            case Py_NE:
                return order != 0;
            case Py_GT:
                return order > 0;
            // Py_GE, the only op left.
            default:
                return order >= 0;
        }
    }
    // Other values, such as floats or int subclasses, are compared by Python with the count as an
    // int.
    const nb::object held = nb::borrow(value);
    const nb::object own = nb::steal(PyLong_FromSize_t(count));
    if (!own.is_valid()) throw nb::python_error();
    const int result = PyObject_RichCompareBool(own.ptr(), held.ptr(), op);
    if (result < 0) throw nb::python_error();
    return result != 0;
}

// A float raises TypeError through __index__. An int outside the 64-bit range raises
// OverflowError.
std::int64_t as_int64(nb::handle value) {
    if (PyLong_CheckExact(value.ptr())) {
        const long long result = PyLong_AsLongLong(value.ptr());
        if (result == -1 && PyErr_Occurred()) throw nb::python_error();
        return result;
    }
    nb::object held = nb::borrow(value);
    nb::object index = nb::steal(PyNumber_Index(held.ptr()));
    if (!index.is_valid()) throw nb::python_error();
    long long result = PyLong_AsLongLong(index.ptr());
    if (result == -1 && PyErr_Occurred()) throw nb::python_error();
    return result;
}

std::int64_t clamped_int64(nb::handle value) {
    nb::object held = nb::borrow(value);
    nb::object index = nb::steal(PyNumber_Index(held.ptr()));
    if (!index.is_valid()) throw nb::python_error();
    int overflow = 0;
    // Out-of-range values saturate instead of raising: 2**70 gives INT64_MAX and -2**70 gives
    // INT64_MIN.
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow > 0) return INT64_MAX;
    if (overflow < 0) return INT64_MIN;
    if (result == -1 && PyErr_Occurred()) throw nb::python_error();
    return result;
}

namespace {

// Reads a list or tuple whose items are all exact ints; nothing can run Python code meanwhile, so the
// sequence cannot change under the loop. False (and nothing kept) as soon as an item is anything else.
template <class Out>
bool read_exact_ints(PyObject* sequence, Out& out) {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (!PyLong_CheckExact(items[i])) {
            // The output is cleared so that the fallback in read_ints starts from empty.
            out.clear();
            return false;
        }
        const long long value = PyLong_AsLongLong(items[i]);
        if (value == -1 && PyErr_Occurred()) throw nb::python_error();
        out.push_back(value);
    }
    return true;
}

template <class Out>
void read_ints(nb::handle values, Out& out) {
    nb::object held = nb::borrow(values);
    if ((PyList_CheckExact(held.ptr()) || PyTuple_CheckExact(held.ptr())) && read_exact_ints(held.ptr(), out)) return;
    // A frozen copy: converting an item may run Python code that changes the source, never the copy.
    nb::object snapshot = nb::steal(PySequence_Tuple(held.ptr()));
    if (!snapshot.is_valid()) throw nb::python_error();
    const Py_ssize_t size = PyTuple_GET_SIZE(snapshot.ptr());
    out.reserve(static_cast<std::size_t>(size));
    // Each item is read through __index__, so the first item that is not integral raises.
    for (Py_ssize_t i = 0; i < size; ++i) out.push_back(as_int64(PyTuple_GET_ITEM(snapshot.ptr(), i)));
}

}  // namespace

std::vector<std::int64_t> int64_values(nb::handle values) {
    std::vector<std::int64_t> result;
    read_ints(values, result);
    return result;
}

QubitList read_qubits(nb::handle qbits) {
    QubitList list;
    // The source object is kept next to its values.
    list.source = nb::borrow(qbits);
    read_ints(list.source, list.qubits);
    return list;
}

nb::object int_list(std::span<const std::int64_t> values) {
    // PyList_SET_ITEM takes over each new reference. If a later item fails, releasing the list
    // frees the items already set, and its unset slots are left empty.
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list.is_valid()) throw nb::python_error();
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* value = PyLong_FromLongLong(values[i]);
        if (!value) throw nb::python_error();
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), value);
    }
    return list;
}

std::int64_t sum_of_ints(nb::handle values, const char* what) {
    // An empty list, the usual control list, needs no reading at all.
    if (PyList_CheckExact(values.ptr()) && PyList_GET_SIZE(values.ptr()) == 0) return 0;
    kernels::SmallVector<std::int64_t, 8> read;
    read_ints(values, read);
    return checked_sum(read, what);
}

std::int64_t checked_sum(std::span<const std::int64_t> values, const char* what) {
    std::int64_t total = 0;
    for (std::int64_t value : values) {
        // For example, [INT64_MAX, 1] raises OverflowError with "<what> does not fit a 64-bit
        // integer".
        if (__builtin_add_overflow(total, value, &total)) {
            std::string message = std::string(what) + " does not fit a 64-bit integer";
            raise(PyExc_OverflowError, message.c_str());
        }
    }
    return total;
}

// Must run inside a catch handler, since it rethrows the exception being handled. Exceptions not
// derived from std::exception leave through it unchanged.
nb::object caught_failure() {
    try {
        throw;
    } catch (nb::python_error& error) {
        return nb::borrow(error.value());
    } catch (const std::bad_alloc&) {
        // Sets MemoryError, which the construction below then fetches.
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    // Constructing nb::python_error here takes the error indicator that the matching branch set.
    return nb::borrow(nb::python_error().value());
}

namespace detail {

void raise_not_a(nb::handle obj, nb::handle expected) {
    // The name is computed first, because both messages may need it.
    nb::object expected_name = nb::type_name(expected);
    // An instance of the right type can only fail here if it was never initialised, so it gets its
    // own message.
    if (nb::isinstance(obj, expected)) {
        PyErr_Format(PyExc_TypeError, "this %s object is not initialised: its __init__ was never called",
                     Py_TYPE(obj.ptr())->tp_name);
    } else {
        PyErr_Format(PyExc_TypeError, "expected a %U, got %s", expected_name.ptr(), Py_TYPE(obj.ptr())->tp_name);
    }
    throw nb::python_error();
}

}  // namespace detail

}  // namespace meldix
