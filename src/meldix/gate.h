#pragma once
// The gate record: a matrix in its stored form (innermost gate, or its diagonal), the qubits it acts
// on (control qubits first) and its control levels.
//
// Layout: a gate on k qubits has a 2^k x 2^k matrix whose row and column index has qbits[0] as its
// most significant bit; a diagonal is the vector of the 2^k diagonal entries in the same order; a
// controlled gate is the identity except on its last block, where every control qubit is 1.
// Fields hold the Python objects they are given (no copies), so lists and arrays stay shared. Every
// operation reads each field once, into a strong reference, before it calls anything that may run Python.

#include <nanobind/nanobind.h>

#include <cstdint>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class Gate {
public:
    Gate(nb::object data, nb::object qbits, nb::object name, nb::object diagonal, nb::object ctrls);
    virtual ~Gate() = default;

    nb::object data;         ///< stored form: the innermost gate's matrix, or its diagonal vector
    nb::object qbits;        ///< qubit indices, control qubits first
    nb::object name;         ///< none, a gate name, or one name per control level plus one
    nb::object is_diagonal;  ///< whether `data` is a diagonal vector, as given
    nb::object ctrls;        ///< control qubits added by each nesting level, outermost first

    /// Sum of `ctrls`; OverflowError when it does not fit 64 bits.
    std::int64_t nbctrls() const;
    /// Number of qubits in `qbits`.
    std::int64_t nbqbits() const;

    /// The stored form expanded as asked; the stored array itself when nothing is expanded.
    virtual nb::object get_matrix(bool keep_diag, bool keep_ctrls) const;
    /// Stores the full unitary `matrix` reduced by the current `ctrls` and `is_diagonal`.
    virtual void set_matrix(nb::object matrix);

    /// Garbage-collector support: visits, then drops, the objects held in the fields. Derived classes
    /// that hold more objects extend both.
    virtual int traverse(visitproc visit, void* arg) const;
    virtual void clear();
};

/// Exact diagonality test with the failure types of the Python `is_diagonal`:
/// ValueError unless two-dimensional, AssertionError when not square (while assertions run).
bool is_diagonal(nb::handle matrix);

/// The full unitary of `gate` (`gate.matrix`), honouring Python replacements of `matrix`.
nb::object gate_matrix(nb::handle gate);
/// `gate.get_matrix(keep_diag, keep_ctrls)`, honouring Python replacements.
nb::object gate_get_matrix(nb::handle gate, bool keep_diag, bool keep_ctrls);
/// `gate.matrix = matrix`, honouring Python replacements.
void gate_set_matrix(nb::handle gate, nb::handle matrix);

/// A new complex matrix: `matrix` with `count` further control qubits in front (identity first, `matrix` last).
nb::object with_controls(nb::handle matrix, std::int64_t count);

}  // namespace MELDIX_EXPORT meldix
