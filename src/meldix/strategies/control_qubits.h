#pragma once
// A gate's control qubits and target qubits as the guarded module's `_ctrl_qbits` and `_target_qbits` give them:
// the first `gate.nbctrls` of its `qbits`, and the rest. C++ asks through these functions wherever that Python code
// would call the module's functions, so that a replacement that Python code binds there is honoured; the rules'
// views (gate_view.h) and the control grouper both read them.

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "meldix/export.h"
#include "meldix/kernels/qubits.h"
#include "meldix/kernels/types.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// How many of a gate's `nbqbits` qubits are controls, given its `nbctrls`; ValueError unless the count
/// is between 0 and `nbqbits`, so that both parts of the qubit list exist.
std::size_t control_count(std::int64_t nbctrls, std::size_t nbqbits);

/// `_target_qbits(gate)`: a new list of the qubits after the first `gate.nbctrls`; changes nothing.
nb::object target_qbits(nb::handle gate);
/// `_ctrl_qbits(gate)`: a new list of the first `gate.nbctrls` qubits; changes nothing.
nb::object ctrl_qbits(nb::handle gate);

/// `_target_qbits(gate)` and `_ctrl_qbits(gate)` called as the guarded module binds them now: the module's own
/// (which read `gate.qbits`, then `gate.nbctrls`) or what Python code put in their place; the list itself.
nb::object call_target_qbits(nb::handle gate);
nb::object call_ctrl_qbits(nb::handle gate);

/// The same, as qubit values: split off `gate.qbits` read here while the functions are the module's own, the
/// replacement's list read otherwise.
kernels::QubitVector targets_of(nb::handle gate);
kernels::QubitVector controls_of(nb::handle gate);
/// The same on `qubits`, the gate's `qbits` as read by the caller (its `nbctrls` read here).
kernels::QubitVector targets_of(nb::handle gate, std::span<const kernels::Qubit> qubits);
kernels::QubitVector controls_of(nb::handle gate, std::span<const kernels::Qubit> qubits);

}  // namespace MELDIX_EXPORT meldix
