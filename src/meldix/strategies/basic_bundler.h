#pragma once
// The base grouper: adopts its first gate unchanged, then multiplies every further gate in on the
// union of the qubits (the group's qubits in order, then the gate's new ones in the gate's order).
// A gate is admitted when the group is empty or shares a qubit with it, and the union spans at most
// `_limit` distinct qubits, control qubits included.
//
// Native merge layer: `admits` and `absorb` read the gate's fields at the steps that use them; `multiply_in`
// takes the qubits of the matrix it is given already read, as `_group_left` and `_group_right` read their argument.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/kernels/conditions.h"
#include "meldix/kernels/gate_record.h"
#include "meldix/kernels/embed.h"
#include "meldix/strategies/grouper.h"

namespace MELDIX_EXPORT meldix {

class BasicBundler : public GateGrouper {
public:
    explicit BasicBundler(Blank blank) : GateGrouper(blank), limit(nb::none()) {}

    /// The Gate constructor's steps for an empty group (`data` the one-element array [1], `qbits` a new empty
    /// list, the other fields their defaults), then `_limit`.
    void build(const Construction& steps, nb::object qbit_limit);

    /// The bundler's admission alone (kernels::bundler_admits), and its product; a derived grouper names its own.
    using Admission = kernels::Admission<kernels::AllGates, kernels::BundlerMerge>;

    /// `_limit`: the largest number of distinct qubits the group may span, controls included; default 4,
    /// stored as given and read (never checked) at each admission.
    nb::object limit;

    /// The group's `qbits`, then the gate's, then (when they share a qubit, or the group is empty) `_limit`.
    bool admits(nb::handle self, nb::handle gate) override;
    /// The bundler's own `can_group`, as a derived grouper's `super().can_group(gate)` reaches it: admits, or the
    /// replacement that Python code put on BasicBundler.
    bool admits_as_bundler(nb::handle self, nb::handle gate);
    /// An empty group adopts the gate (adopt); any other merges it: `data` its own full `matrix`, `is_diagonal`
    /// false, a new empty `ctrls`, then the gate's `matrix` and `qbits` multiplied in on the side that `left`
    /// names (`_group_left` or `_group_right`), and `name` None.
    void absorb(nb::handle self, nb::handle gate, nb::handle left) override;

    /// `_group_left` (kLeft: G·A) or `_group_right` (kRight: A·G): multiplies the full unitary `matrix` on
    /// `gate_qubits` into the group on the union of the qubits, then assigns the new qubit list and, through
    /// `matrix`, the product.
    /// "Shape mismatch!" (AssertionError) unless `matrix` is 2^k x 2^k for the k gate qubits (checked while
    /// assertions run; without them any array of 4^k entries is read row-major); ValueError, leaving the
    /// group unchanged, for an array of another size or a repeated qubit.
    void multiply_in(nb::handle self, kernels::Side side, nb::handle matrix, const QubitList& gate_qubits);

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<BasicBundler, 1>& fields();

protected:
    /// The adoption of a first gate, field by field from the gate's: `is_diagonal` (when `with_flag`; a grouper
    /// whose flag is fixed keeps its own), `ctrls` and `qbits` (the same objects), `matrix` (the gate's getter, then
    /// this group's setter, which reduces by the flags just taken, so `data` ends as the gate's), then `name`.
    void adopt(nb::handle self, nb::handle gate, const Gate& record, bool with_flag);
};

namespace bundler_fields {
inline const Field<BasicBundler> limit{"_limit", &BasicBundler::limit};
inline const FieldList<BasicBundler, 1> all{&limit};
}  // namespace bundler_fields
inline const FieldList<BasicBundler, 1>& BasicBundler::fields() { return bundler_fields::all; }

/// Gives the group `self` (whose C++ part is `group`) a new empty `ctrls` list, as a merge does; an unshared empty
/// list already held natively is kept, since nothing could tell the two apart.
void assign_new_ctrls(nb::handle self, Gate& group);
/// `bundler._group_left(matrix, qbits)` when `left`, else `bundler._group_right(matrix, qbits)`, honouring Python
/// replacements, which receive `matrix` and `qbits` themselves, by position.
void bundler_group_side(nb::handle bundler, bool left, nb::handle matrix, nb::handle qbits);

}  // namespace MELDIX_EXPORT meldix
