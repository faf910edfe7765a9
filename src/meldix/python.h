#pragma once
// Small helpers for talking to Python from the object model: errors, truth values, integer lists, instances.
//
// Lifetime rule for every caller: a Python object read from a field or a list is held by a strong reference
// (nb::object) for as long as it is used, since any Python call (an `__index__`, a property, a thread that
// numpy lets run) may replace the field or empty the list that held it.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "meldix/export.h"
#include "meldix/kernels/qubits.h"
#include "meldix/kernels/types.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;
using kernels::Complex;
using kernels::Qubit;

/// Hands the object-model library the nanobind state of the domain; each module calls it before
/// anything else (see bindings/module.h), since every shared object keeps its own pointer to it.
void attach_nanobind(nb::detail::nb_internals* state);

/// Interned Python string, kept for the life of the process.
nb::handle interned(const char* text);

/// Raises `type` with `message` as a Python error.
[[noreturn]] void raise(PyObject* type, const char* message);
/// Raises `type` with the Python object `message` (a text that may hold any character, NUL included).
[[noreturn]] void raise(PyObject* type, nb::handle message);

/// Raises AssertionError, with `message` when one is given.
[[noreturn]] void raise_assertion(const char* message = nullptr);

/// Whether `assert` statements run in this interpreter (false under `python -O`).
bool assertions_enabled();

/// Python truth value of `value`, raising what `__bool__` raises.
bool truthy(nb::handle value);

/// True when `key` is a text that starts with "_"; a key that is not text is asked through its
/// own `startswith`, so a missing key fails the way Python code would.
bool starts_with_underscore(nb::handle key);

/// `key in container`, raising what `__contains__` raises.
bool contains(nb::handle container, nb::handle key);

/// `qubit in collection`, raising what the membership test raises (TypeError for None). A list or tuple of
/// exact ints is scanned without a Python call.
bool contains_qubit(nb::handle collection, Qubit qubit);

/// `count <op> value` with Python's rich comparison (`op` one of Py_LT .. Py_GE); an exact int is compared in
/// C++, any other value as Python compares it.
bool compare_count(std::size_t count, nb::handle value, int op);

/// `value` as a 64-bit integer via `__index__` (TypeError or OverflowError otherwise).
std::int64_t as_int64(nb::handle value);

/// `value` via `__index__` (TypeError otherwise), clamped to the 64-bit range: for a position or a bound, every
/// integer beyond that range is as far out as its end of it.
std::int64_t clamped_int64(nb::handle value);

/// Every item of `values` (a list, a tuple or any iterable of integers) as a 64-bit integer, read as one
/// snapshot: items are converted from a frozen copy whenever a conversion could run Python code.
std::vector<std::int64_t> int64_values(nb::handle values);

/// A qubit list read once: the object it was read from, kept alive, and its values. Code that needs the
/// qubits more than once uses `qubits`, so the count and order never change between two uses.
struct QubitList {
    nb::object source;
    kernels::QubitVector qubits;
    std::size_t size() const { return qubits.size(); }
};

/// Reads `qbits` once (see int64_values).
QubitList read_qubits(nb::handle qbits);

/// Whether `list` is an empty exact list that nothing but the one reference being read holds: replacing it by
/// a new empty list could not be told apart from keeping it.
inline bool is_unshared_empty_list(nb::handle list) {
    return PyList_CheckExact(list.ptr()) && PyList_GET_SIZE(list.ptr()) == 0 && Py_REFCNT(list.ptr()) == 1;
}

/// A new Python list of the given integers.
nb::object int_list(std::span<const std::int64_t> values);

/// Sum of `values`; OverflowError, naming `what`, when it does not fit 64 bits.
std::int64_t checked_sum(std::span<const std::int64_t> values, const char* what);

/// Sum of the integers of `values` (read as int64_values reads them); OverflowError as checked_sum.
std::int64_t sum_of_ints(nb::handle values, const char* what);

/// The exception instance for the C++ exception being handled; call only inside a catch block.
nb::object caught_failure();

/// Runs `cleanup` inside a catch block, after a failure. An error that `cleanup` raises replaces the failure
/// and takes it as its context, as an error raised in an `except` block does in Python.
template <class Cleanup>
void run_after_failure(Cleanup&& cleanup) {
    const nb::object failure = caught_failure();
    try {
        cleanup();
    } catch (nb::python_error& later) {
        if (later.value().ptr() != failure.ptr()) PyException_SetContext(later.value().ptr(), Py_NewRef(failure.ptr()));
        throw;
    }
}

/// The C++ part of `obj`, a ready instance of the bound class T or of a subclass: TypeError for an object of
/// another type or one whose `__init__` never ran.
template <class T>
T& cpp_part(nb::handle obj);

namespace detail {
[[noreturn]] void raise_not_a(nb::handle obj, nb::handle expected);
}

template <class T>
T& cpp_part(nb::handle obj) {
    // The bound class, looked up once. Classes of the object model derive in single chains, so the C++ part of
    // an instance of any subclass starts where its storage starts: nanobind itself relies on this.
    static PyTypeObject* bound = nullptr;
    if (!bound) bound = reinterpret_cast<PyTypeObject*>(nb::type<T>().ptr());
    PyTypeObject* type = Py_TYPE(obj.ptr());
    if (bound && (type == bound || PyType_IsSubtype(type, bound)) && nb::inst_ready(obj)) {
        return *nb::inst_ptr<T>(obj);
    }
    detail::raise_not_a(obj, nb::type<T>());
}

}  // namespace MELDIX_EXPORT meldix
