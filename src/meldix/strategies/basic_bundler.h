#pragma once
// The base grouper: adopts its first gate unchanged, then multiplies every further gate in on the
// union of the qubits (the group's qubits in order, then the gate's new ones in the gate's order).
// A gate is admitted when the group is empty or shares a qubit with it, and the union spans at most
// `_limit` distinct qubits, control qubits included.
//
// Native merge layer: `admits`, `absorb` and `multiply_in` take the gate's qubits already read; the
// Python-facing methods (`can_group`, `group`, `_group_left`, `_group_right`) read them and call these.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/kernels/conditions.h"
#include "meldix/kernels/embed.h"
#include "meldix/strategies/grouper.h"

namespace MELDIX_EXPORT meldix {

class BasicBundler : public GateGrouper {
public:
    explicit BasicBundler(Blank blank) : GateGrouper(blank), limit(nb::none()) {}

    /// The Gate constructor's steps for an empty group (`data` the one-element array [1], `qbits` a new empty
    /// list, the other fields their defaults), then `_limit`.
    void build(const Construction& steps, nb::object qbit_limit);

    /// The bundler's admission alone (kernels::bundler_admits); a derived grouper names its own.
    static constexpr kernels::GrouperKind kKind = kernels::GrouperKind::kBundler;

    /// `_limit`: the largest number of distinct qubits the group may span, controls included; default 4,
    /// stored as given and read (never checked) at each admission.
    nb::object limit;

    bool admits(nb::handle self, nb::handle gate, const QubitList& gate_qubits) override;
    /// The bundler's own `can_group`, as a derived grouper's `super().can_group(gate)` reaches it: admits, or the
    /// replacement that Python code put on BasicBundler.
    bool admits_as_bundler(nb::handle self, nb::handle gate, const QubitList& gate_qubits);
    void absorb(nb::handle self, nb::handle gate, const QubitList& gate_qubits, bool left) override;

    /// `_group_left` (kLeft: G·A) or `_group_right` (kRight: A·G): multiplies the full unitary `matrix` on
    /// `gate_qubits` into the group on the union of the qubits, then assigns the new qubit list and, through
    /// `matrix`, the product.
    /// "Shape mismatch!" (AssertionError) unless `matrix` is 2^k x 2^k for the k gate qubits (checked while
    /// assertions run; without them any array of 4^k entries is read row-major); ValueError, leaving the
    /// group unchanged, for an array of another size or a repeated qubit.
    void multiply_in(nb::handle self, kernels::Side side, nb::handle matrix, const QubitList& gate_qubits);

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<BasicBundler, 1>& fields();
};

namespace bundler_fields {
inline const Field<BasicBundler> limit{"_limit", &BasicBundler::limit};
inline const FieldList<BasicBundler, 1> all{&limit};
}  // namespace bundler_fields
inline const FieldList<BasicBundler, 1>& BasicBundler::fields() { return bundler_fields::all; }

/// `bundler._group_left(matrix, qbits)` (left) or `_group_right`, honouring Python replacements, which
/// receive `gate_qubits.source`.

/// Gives the group `self` (whose C++ part is `group`) a new empty `ctrls` list, as a merge does; an unshared empty
/// list already held natively is kept, since nothing could tell the two apart.
void assign_new_ctrls(nb::handle self, Gate& group);
void bundler_group_side(nb::handle bundler, bool left, nb::handle matrix, const QubitList& gate_qubits);

}  // namespace MELDIX_EXPORT meldix
