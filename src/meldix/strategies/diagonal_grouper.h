#pragma once
// The grouper of diagonal gates: it is marked diagonal from construction on and its `data` is always the
// diagonal of the product of the gates it absorbed. Before the bundler's rule it refuses a gate not stored as a
// diagonal and, when it has remote qubits, a gate that touches none of them. A merge multiplies the two full
// diagonals entry by entry on the merged qubits: the group's qubits the gate lacks (group order), then the
// shared ones and the gate's new ones (gate order). Diagonals commute, so `left` is ignored.
//
// Native merge layer as in the bundler: `admits` and `absorb` read the gate's fields at the steps that use them.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/strategies/basic_bundler.h"

namespace MELDIX_EXPORT meldix {

class DiagonalGrouper : public BasicBundler {
public:
    explicit DiagonalGrouper(Blank blank) : BasicBundler(blank), remote_qbits(nb::none()) {}

    /// The bundler's steps, `remote_qbits` as given, then `is_diagonal` true: an empty group is marked diagonal
    /// already, so the first gate's matrix is stored as its diagonal.
    void build(const Construction& steps, nb::object qbit_limit, nb::object remote_qbits);

    /// Diagonal gates touching a remote qubit when a list is in force, then the bundler's rule; the product of
    /// diagonals.
    using Admission = kernels::Admission<kernels::DiagonalGates, kernels::DiagonalMerge>;

    /// None (no remote restriction) or the qubit list given, held without a copy and never changed here.
    nb::object remote_qbits;

    /// The gate's `is_diagonal`; `remote_qbits`, and when given the gate's `qbits`; then the bundler's rule.
    bool admits(nb::handle self, nb::handle gate) override;
    /// An empty group adopts the gate (its controls, qubits and name objects, its diagonal through `matrix`);
    /// a non-empty one merges it. Products of diagonals commute: `left` is never tested. A merge first stores the
    /// group's full diagonal in `data` and clears `ctrls`; if anything after that fails (ValueError for a stored
    /// diagonal that does not fit its qubits or a repeated qubit, MemoryError for a result too large to hold), the
    /// group keeps its qubits and name and still stands for the same operator.
    void absorb(nb::handle self, nb::handle gate, nb::handle left) override;

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<DiagonalGrouper, 1>& fields();
};

namespace diagonal_grouper_fields {
inline const Field<DiagonalGrouper> remote_qbits{"remote_qbits", &DiagonalGrouper::remote_qbits};
inline const FieldList<DiagonalGrouper, 1> all{&remote_qbits};
}  // namespace diagonal_grouper_fields
inline const FieldList<DiagonalGrouper, 1>& DiagonalGrouper::fields() { return diagonal_grouper_fields::all; }

}  // namespace MELDIX_EXPORT meldix
