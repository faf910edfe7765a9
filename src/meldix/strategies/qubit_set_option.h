#pragma once
// A qubit-set option: one policy field holding either a list of qubit indices or, for a slice given as the
// option, the list that the slice selects from the qubits of the circuit being compiled. The fenced policy's
// blacklist, the phase policy's remote qubits and the guarded policy's control-only qubits are such options.
//
// The per-circuit scope (`setup_for_circuit`): on entry, a copy of the field's list is saved (nothing for
// None), then a configured slice is resolved against the circuit's `nbqbits` into a new list stored in the
// field; on leaving, on every path, the field gets the saved value back. A failure on entry changes nothing:
// a value without `copy` (a tuple) gives AttributeError, a zero step ValueError. A scope is entered at most
// once at a time: entering it again before leaving it, or leaving it when it is not entered, raises
// RuntimeError and changes nothing, since either would restore a value saved for another entry.
//
// One circuit at a time: the value in force while a scope is entered belongs to one circuit, yet it sits on the
// policy, which serves every circuit. So a policy's scopes are held by one thread at a time: entering a scope of a
// policy whose scopes another thread holds entered raises RuntimeError and changes nothing. The thread that holds
// them may enter more (the same policy listed twice in one plugin, or a policy compiling a circuit inside its own
// compile); the hold ends when the last of them is left, cleared by the collector or freed, or when that thread
// ends. Both compile paths enter the scopes through `enter`, so both are covered. Every check and change is made
// with the GIL held and runs no Python code in between.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <span>

#include "meldix/construction.h"
#include "meldix/export.h"
#include "meldix/fields.h"
#include "meldix/kernels/types.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;
using kernels::Qubit;

/// Where a policy of class Owner holds a qubit-set option: the field in force, and the field holding the slice
/// given as the option (None when a list was given).
template <class Owner>
struct QubitSetOption {
    const Field<Owner>* in_force;
    const Field<Owner>* slice;
};

/// A thread's hold on a policy's scopes, counted once for each of its scopes entered: valid from `take` to
/// `release` (or destruction), and a hold on nothing otherwise.
class PolicyHold {
public:
    PolicyHold() = default;
    PolicyHold(PolicyHold&& other) noexcept;
    PolicyHold& operator=(PolicyHold&& other) noexcept;
    ~PolicyHold() { release(); }

    /// One more hold on `policy` for the calling thread: RuntimeError, holding nothing, when another thread that is
    /// still running holds it.
    static PolicyHold take(nb::handle policy);
    /// Gives the hold back; the policy is free once its thread has given back every hold it took.
    void release() noexcept;

private:
    PolicyHold(const PyObject* policy, std::uint64_t thread) : policy_(policy), thread_(thread) {}

    /// The policy's address, a key only: the scope that took the hold keeps the policy alive until it releases.
    const PyObject* policy_ = nullptr;
    std::uint64_t thread_ = 0;  ///< the serial number of the thread that took it, never reused
};

/// The scope object: a context manager whose entry returns None. It may sit in a reference cycle (kept on its
/// own policy), so the collector sees what it holds.
class QubitSetScope {
public:
    /// `field` is the option's field on `policy`; `slice` the configured slice or None.
    QubitSetScope(nb::object policy, const FieldAccess& field, nb::object slice, nb::object circuit);

    /// RuntimeError when already entered.
    void enter();
    /// RuntimeError when not entered.
    void exit();

    int traverse(visitproc visit, void* arg) const;
    /// Drops everything held; a cleared scope can be neither entered nor left.
    void clear();

private:
    /// RuntimeError unless the scope stands (not cleared) and is entered exactly when `entered`.
    void require_state(bool entered) const;

    nb::object policy_;  ///< None once cleared
    const FieldAccess& field_;
    nb::object slice_;
    nb::object circuit_;
    nb::object saved_;  ///< valid exactly while entered
    PolicyHold hold_;   ///< held exactly while entered; declared last, so given back before the policy is dropped
};

/// The scope of `policy` (an Owner) for `circuit`, its slice read now.
template <class Owner>
nb::object make_qubit_set_scope(nb::handle policy, const QubitSetOption<Owner>& option, nb::handle circuit) {
    return make_instance<QubitSetScope>(nb::borrow(policy), *option.in_force, option.slice->get(policy),
                                        nb::borrow(circuit));
}

/// The qubit indices 0 .. nbqbits-1 that `slice` selects, in the slice's order, as a new list. ValueError for a
/// zero step; every integer bound is valid.
nb::object resolve_qubit_slice(nb::handle slice, nb::handle nbqbits);

/// Whether any of `qubits` is in the collection `listed` (Python's `in`), testing them in order and stopping
/// at the first found.
bool any_listed(std::span<const Qubit> qubits, nb::handle listed);

/// Whether `value` is a slice object.
inline bool is_slice(nb::handle value) { return PySlice_Check(value.ptr()); }

}  // namespace MELDIX_EXPORT meldix
