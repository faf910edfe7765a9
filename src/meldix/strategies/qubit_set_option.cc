#include "meldix/strategies/qubit_set_option.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "meldix/kernels/slices.h"
#include "meldix/python.h"

namespace meldix {

namespace {

// A slice bound: None, or any integer clipped to the int64 range (bounds beyond the qubits only shorten the run),
// above its lowest value so that the step's negation stays in range.
std::optional<std::int64_t> bound(nb::handle value) {
    if (value.is_none()) return std::nullopt;
    return std::max(clamped_int64(value), INT64_MIN + 1);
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
    require_state(false);
    const nb::object current = *field_;
    nb::object saved = current.is_none() ? nb::none() : copy_of(current);
    nb::object resolved;
    if (!slice_.is_none()) resolved = resolve_qubit_slice(slice_, circuit_.attr("nbqbits"));
    // The copy and the resolution may run Python code, which may have entered or cleared this very scope.
    require_state(false);
    if (resolved.is_valid()) *field_ = std::move(resolved);
    saved_ = std::move(saved);
}

void QubitSetScope::exit() {
    require_state(true);
    *field_ = std::move(saved_);
    saved_ = nb::object();
}

void QubitSetScope::require_state(bool entered) const {
    if (!field_) raise(PyExc_RuntimeError, "this qubit-set scope was cleared by the garbage collector");
    if (saved_.is_valid() != entered) {
        raise(PyExc_RuntimeError,
              entered ? "this qubit-set scope is not entered" : "this qubit-set scope is already entered");
    }
}

int QubitSetScope::traverse(visitproc visit, void* arg) const {
    for (const nb::object* held : {&policy_, &slice_, &circuit_, &saved_}) Py_VISIT(held->ptr());
    return 0;
}

void QubitSetScope::clear() {
    field_ = nullptr;
    for (nb::object* held : {&policy_, &slice_, &circuit_, &saved_}) held->reset();
}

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
