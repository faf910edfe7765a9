#include "meldix/strategies/qubit_set_option.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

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

// A thread's mark, alive as long as the thread: Python keeps it in the thread's own state dictionary, which it
// clears when the thread ends. Its serial number tells the thread apart from every other, even once it has ended.
struct ThreadMark {
    std::uint64_t serial;
};

constexpr const char* kMarkName = "vantle.meldix.thread_mark";

void free_mark(PyObject* capsule) {
    delete static_cast<std::shared_ptr<const ThreadMark>*>(PyCapsule_GetPointer(capsule, kMarkName));
}

// The calling thread's mark, made the first time it is asked for.
std::shared_ptr<const ThreadMark> thread_mark() {
    static nb::handle key = interned(kMarkName);
    static std::uint64_t last_serial = 0;
    PyObject* state = PyThreadState_GetDict();  // borrowed
    if (!state) raise(PyExc_RuntimeError, "this thread has no Python state");
    if (PyObject* found = PyDict_GetItemWithError(state, key.ptr())) {
        if (auto* mark = static_cast<std::shared_ptr<const ThreadMark>*>(PyCapsule_GetPointer(found, kMarkName))) {
            return *mark;
        }
    }
    if (PyErr_Occurred()) throw nb::python_error();
    auto* mark = new std::shared_ptr<const ThreadMark>(std::make_shared<const ThreadMark>(ThreadMark{++last_serial}));
    const nb::object capsule = nb::steal(PyCapsule_New(mark, kMarkName, free_mark));
    if (!capsule.is_valid()) {
        delete mark;
        throw nb::python_error();
    }
    if (PyDict_SetItem(state, key.ptr(), capsule.ptr()) < 0) throw nb::python_error();
    return *mark;
}

// Which thread holds a policy's scopes, and how many times.
struct Holder {
    std::weak_ptr<const ThreadMark> thread;
    std::uint64_t serial = 0;
    std::size_t count = 0;
};

// The holders by policy address, never freed: a thread may still hold one when the interpreter shuts down.
std::unordered_map<const PyObject*, Holder>& holders() {
    static auto* table = new std::unordered_map<const PyObject*, Holder>();
    return *table;
}

[[noreturn]] void raise_held_elsewhere(nb::handle policy) {
    const char* name = Py_TYPE(policy.ptr())->tp_name;
    const char* dot = std::strrchr(name, '.');
    PyErr_Format(PyExc_RuntimeError,
                 "a policy compiles one circuit at a time: this %s is already compiling a circuit on another thread",
                 dot ? dot + 1 : name);
    throw nb::python_error();
}

}  // namespace

PolicyHold::PolicyHold(PolicyHold&& other) noexcept
    : policy_(std::exchange(other.policy_, nullptr)), thread_(other.thread_) {}

PolicyHold& PolicyHold::operator=(PolicyHold&& other) noexcept {
    if (this != &other) {
        release();
        policy_ = std::exchange(other.policy_, nullptr);
        thread_ = other.thread_;
    }
    return *this;
}

PolicyHold PolicyHold::take(nb::handle policy) {
    // First, as making the mark may set off a collection, whose finalizers may enter or leave scopes.
    const std::shared_ptr<const ThreadMark> mark = thread_mark();
    Holder& holder = holders()[policy.ptr()];
    if (holder.count > 0 && holder.serial != mark->serial) {
        if (!holder.thread.expired()) raise_held_elsewhere(policy);
        holder.count = 0;  // held by a thread that has ended: its scopes no longer count
    }
    if (holder.count == 0) holder = Holder{mark, mark->serial, 0};
    ++holder.count;
    return PolicyHold(policy.ptr(), mark->serial);
}

void PolicyHold::release() noexcept {
    if (!policy_) return;
    const auto found = holders().find(std::exchange(policy_, nullptr));
    // A hold taken over from a thread that ended is another thread's now.
    if (found == holders().end() || found->second.serial != thread_) return;
    if (--found->second.count == 0) holders().erase(found);
}

QubitSetScope::QubitSetScope(nb::object policy, const FieldAccess& field, nb::object slice, nb::object circuit)
    : policy_(std::move(policy)), field_(field), slice_(std::move(slice)), circuit_(std::move(circuit)) {}

void QubitSetScope::enter() {
    require_state(false);
    const nb::object policy = policy_;
    PolicyHold hold = PolicyHold::take(policy);  // given back on any failure below
    const nb::object current = field_.get(policy);
    nb::object saved = current.is_none() ? nb::none() : copy_of(current);
    nb::object resolved;
    if (!slice_.is_none()) resolved = resolve_qubit_slice(slice_, circuit_.attr("nbqbits"));
    // The reads, the copy and the resolution may run Python code, which may have entered or cleared this scope.
    require_state(false);
    if (resolved.is_valid()) field_.set(policy, std::move(resolved));
    saved_ = std::move(saved);
    hold_ = std::move(hold);
}

void QubitSetScope::exit() {
    require_state(true);
    const nb::object policy = policy_;
    // Leaves the scope not entered; the hold is given back once the value is restored, or restoring it failed.
    PolicyHold hold = std::move(hold_);
    nb::object saved = std::move(saved_);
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
    hold_.release();  // before the policy may be freed, and its address taken by another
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
