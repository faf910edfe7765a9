#pragma once
// A qubit-set option: one policy field holding either a list of qubit indices or, for a slice given as the
// option, the list that the slice selects from the qubits of the circuit being compiled. The fenced policy's
// blacklist, the phase policy's remote qubits and the guarded policy's control-only qubits are such options.
//
// The per-circuit scope (`setup_for_circuit`): on entry, a copy of the field's list is saved (nothing for
// None), then a configured slice is resolved against the circuit's `nbqbits` into a new list stored in the
// field; on leaving, on every path, the field gets the saved value back. A failure on entry changes nothing:
// a value without `copy` (a tuple) gives AttributeError, a zero step ValueError.

#include <nanobind/nanobind.h>

#include <span>

#include "meldix/export.h"
#include "meldix/kernels/types.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;
using kernels::Qubit;

/// The scope object: a context manager whose entry returns None.
class QubitSetScope {
public:
    /// `field` points into the C++ part of `policy`, which the scope keeps alive; `slice` is the configured
    /// slice or None.
    QubitSetScope(nb::object policy, nb::object* field, nb::object slice, nb::object circuit);

    void enter();
    void exit();

private:
    nb::object policy_;
    nb::object* field_;
    nb::object slice_;
    nb::object circuit_;
    nb::object saved_;
};

/// The qubit indices 0 .. nbqbits-1 that `slice` selects, in the slice's order, as a new list. ValueError for a
/// zero step; every integer bound is valid.
nb::object resolve_qubit_slice(nb::handle slice, nb::handle nbqbits);

/// Whether any of `qubits` is in the collection `listed` (Python's `in`), testing them in order and stopping
/// at the first found.
bool any_listed(std::span<const Qubit> qubits, nb::handle listed);

/// Whether `value` is a slice object.
inline bool is_slice(nb::handle value) { return PySlice_Check(value.ptr()); }

}  // namespace MELDIX_EXPORT meldix
