#pragma once
// The gate record: a matrix in its stored form (innermost gate, or its diagonal), the qubits it acts
// on (control qubits first) and its control levels.
//
// Layout: a gate on k qubits has a 2^k x 2^k matrix whose row and column index has qbits[0] as its
// most significant bit; a diagonal is the vector of the 2^k diagonal entries in the same order; a
// controlled gate is the identity except on its last block, where every control qubit is 1.
// Fields hold the Python objects they are given (no copies), so lists and arrays stay shared. They are read and
// assigned by Python's attribute rules (fields.h), each once, into a strong reference, before anything that may
// run Python code.

#include <nanobind/nanobind.h>

#include <cstdint>

#include "meldix/construction.h"
#include "meldix/export.h"
#include "meldix/fields.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class Gate {
public:
    explicit Gate(Blank);
    virtual ~Gate() = default;

    /// The constructor's steps (construction.h): `data`, `qbits`, `name`, `is_diagonal` (the `diagonal` given) as given,
    /// then `ctrls`: the given list when it is a non-empty list, else a new empty list of this gate's own.
    void build(const Construction& steps, nb::object data, nb::object qbits, nb::object name, nb::object diagonal,
               nb::object ctrls);

    nb::object data;         ///< stored form: the innermost gate's matrix, or its diagonal vector
    nb::object qbits;        ///< qubit indices, control qubits first
    nb::object name;         ///< none, a gate name, or one name per control level plus one
    nb::object is_diagonal;  ///< whether `data` is a diagonal vector, as given
    nb::object ctrls;        ///< control qubits added by each nesting level, outermost first

    // Operations on `self`, this object's Python instance, whose fields they read by Python's rules.

    /// `nbctrls`: the sum of `ctrls`; OverflowError when it does not fit 64 bits.
    std::int64_t nbctrls(nb::handle self) const;
    /// `get_matrix(keep_diag, keep_ctrls)`: the stored form expanded as asked; the stored array itself when
    /// nothing is expanded.
    nb::object get_matrix(nb::handle self, bool keep_diag, bool keep_ctrls) const;
    /// The `matrix` setter: assigns `matrix` to `data`, then reduces `data` by the `nbctrls` and `is_diagonal`
    /// read after that assignment.
    void set_matrix(nb::handle self, nb::object matrix);

    /// Walks the fields, base classes' first; derived classes that add fields extend it (fields.h).
    virtual int for_each_field(const FieldVisitor& visit);
    /// Garbage-collector support over every field.
    int traverse(visitproc visit, void* arg) const { return traverse_fields(*this, visit, arg); }
    void clear() { clear_fields(*this); }
    static const FieldList<Gate, 5>& fields();

private:
    /// `count` times `data = extract_one_ctrl(data)`, with the module's `extract_one_ctrl` as bound now.
    void remove_controls(nb::handle self, std::int64_t count);
};

namespace gate_fields {
inline const Field<Gate> data{"data", &Gate::data};
inline const Field<Gate> qbits{"qbits", &Gate::qbits};
inline const Field<Gate> name{"name", &Gate::name};
inline const Field<Gate> is_diagonal{"is_diagonal", &Gate::is_diagonal};
inline const Field<Gate> ctrls{"ctrls", &Gate::ctrls};
inline const FieldList<Gate, 5> all{&data, &qbits, &name, &is_diagonal, &ctrls};
}  // namespace gate_fields
inline const FieldList<Gate, 5>& Gate::fields() { return gate_fields::all; }

/// Exact diagonality test with the failure types of the Python `is_diagonal`:
/// ValueError unless two-dimensional, AssertionError when not square (while assertions run).
bool is_diagonal(nb::handle matrix);

/// `gate.matrix`, the full unitary, honouring Python replacements.
nb::object gate_matrix(nb::handle gate);
/// `gate.get_matrix(keep_diag, keep_ctrls)`, honouring Python replacements, which receive the flags that are set
/// by keyword and no others (`get_matrix()`, `get_matrix(keep_diag=True)`, ...).
nb::object gate_get_matrix(nb::handle gate, bool keep_diag, bool keep_ctrls);
/// `gate.matrix = matrix`, honouring Python replacements.
void gate_set_matrix(nb::handle gate, nb::handle matrix);
/// `gate.nbctrls`, honouring Python replacements, as a 64-bit integer.
std::int64_t gate_nbctrls(nb::handle gate);
/// `gate.qbits` read once (read_qubits); TypeError unless `gate` is a Gate.
QubitList gate_qubits(nb::handle gate);

/// `ctrl(matrix, nb_controls=count)` as the gate module calls it: the native with_controls while the module binds
/// the host's own `ctrl`, the module's current `ctrl` otherwise.
nb::object ctrl(nb::handle matrix, std::int64_t count);

/// A new complex matrix: `matrix` with `count` further control qubits in front (identity first, `matrix` last).
nb::object with_controls(nb::handle matrix, std::int64_t count);

/// A new complex vector: the diagonal of `matrix`, a gate's full matrix stored as a diagonal gate's `data`. Its
/// min(rows, cols) entries, as numpy's diagonal reads them: only a replaced diagonality test lets a matrix that
/// is not square come this far. ValueError unless two-dimensional.
nb::object diagonal_of(nb::handle matrix);

}  // namespace MELDIX_EXPORT meldix
