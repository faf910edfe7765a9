#include "meldix/strategies/qubit_set_option.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "meldix/kernels/conditions.h"
#include "meldix/kernels/slices.h"
#include "meldix/python.h"
#include "meldix/strategies/gate_view.h"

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

QubitSetScope::QubitSetScope(nb::object policy, const FieldAccess& field, nb::object slice, nb::object circuit)
    : policy_(std::move(policy)), field_(field), slice_(std::move(slice)), circuit_(std::move(circuit)) {}

void QubitSetScope::enter() {
    require_state(false);
    const nb::object policy = policy_;
    const nb::object current = field_.get(policy);
    nb::object saved = current.is_none() ? nb::none() : copy_of(current);
    nb::object resolved;
    if (!slice_.is_none()) resolved = resolve_qubit_slice(slice_, circuit_.attr("nbqbits"));
    // The reads, the copy and the resolution may run Python code, which may have entered or cleared this scope.
    require_state(false);
    if (resolved.is_valid()) field_.set(policy, std::move(resolved));
    saved_ = std::move(saved);
}

void QubitSetScope::exit() {
    require_state(true);
    const nb::object policy = policy_;
    nb::object saved = std::move(saved_);  // leaves the scope not entered
    field_.set(policy, std::move(saved));
}

void QubitSetScope::require_state(bool entered) const {
    if (!policy_.is_valid()) raise(PyExc_RuntimeError, "this qubit-set scope was cleared by the garbage collector");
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
    for (nb::object* held : {&policy_, &slice_, &circuit_, &saved_}) held->reset();
}

bool any_listed(std::span<const Qubit> qubits, nb::handle listed) {
    return kernels::contains_any(HeldListed(nb::borrow(listed)), qubits);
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
