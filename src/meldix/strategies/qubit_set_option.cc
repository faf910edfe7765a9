#include "meldix/strategies/qubit_set_option.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "meldix/kernels/slices.h"
#include "meldix/python.h"

namespace meldix {

namespace {

// A slice bound: None, or any integer clipped to the int64 range (bounds beyond the qubits only shorten the run).
std::optional<std::int64_t> bound(nb::handle value) {
    if (value.is_none()) return std::nullopt;
    nb::object index = nb::steal(PyNumber_Index(value.ptr()));
    if (!index.is_valid()) throw nb::python_error();
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow > 0) return INT64_MAX;
    if (overflow < 0) return INT64_MIN + 1;  // keeps the step's negation in range
    if (result == -1 && PyErr_Occurred()) throw nb::python_error();
    return result;
}

// The saving copy of a list: `value.copy()`, as Python code would take it.
nb::object copy_of(nb::handle value) {
    if (PyList_CheckExact(value.ptr())) return nb::steal(PyList_GetSlice(value.ptr(), 0, PY_SSIZE_T_MAX));
    return nb::borrow(value).attr("copy")();
}

}  // namespace

QubitSetScope::QubitSetScope(nb::object policy, nb::object* field, nb::object slice, nb::object circuit)
    : policy_(std::move(policy)), field_(field), slice_(std::move(slice)), circuit_(std::move(circuit)) {}

void QubitSetScope::enter() {
    const nb::object current = *field_;
    nb::object saved = current.is_none() ? nb::none() : copy_of(current);
    if (!slice_.is_none()) *field_ = resolve_qubit_slice(slice_, circuit_.attr("nbqbits"));
    saved_ = std::move(saved);
}

void QubitSetScope::exit() { *field_ = saved_; }

bool any_listed(std::span<const Qubit> qubits, nb::handle listed) {
    const nb::object held = nb::borrow(listed);
    return std::any_of(qubits.begin(), qubits.end(), [&](Qubit qubit) { return contains_qubit(held, qubit); });
}

nb::object resolve_qubit_slice(nb::handle slice, nb::handle nbqbits) {
    const nb::object held = nb::borrow(slice);
    const std::int64_t count = as_int64(nbqbits);
    const std::optional<std::int64_t> start = bound(held.attr("start")), stop = bound(held.attr("stop"));
    const std::optional<std::int64_t> step = bound(held.attr("step"));
    try {
        return int_list(kernels::resolve_slice(start, stop, step.value_or(1), count));
    } catch (const std::invalid_argument& error) {
        raise(PyExc_ValueError, error.what());
    }
}

}  // namespace meldix
