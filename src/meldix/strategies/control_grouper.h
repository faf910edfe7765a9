#pragma once
// The grouper of controlled gates: it takes gates whose control qubits are exactly its own (the same qubits in
// the same order) and multiplies only their innermost, uncontrolled matrices, on the union of the target
// qubits. A controlled gate is the identity wherever a control is 0, so the product of two gates on the same
// controls is the controlled product of their targets: no full controlled matrix is formed to merge.
//
// Targets are tested against `control_only_qbits`, qubits that may control but never be a target of a
// merge. The first gate fixes the control qubits and the control counts per level for good.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/python.h"
#include "meldix/strategies/basic_bundler.h"

namespace MELDIX_EXPORT meldix {

class SubgateScope;

class ControlGrouper : public BasicBundler {
public:
    explicit ControlGrouper(Blank blank) : BasicBundler(blank), control_only_qbits(nb::none()) {}

    /// The bundler's steps, then `control_only_qbits` as given.
    void build(const Construction& steps, nb::object control_only_qbits, nb::object qbit_limit);

    /// Controlled gates with no control-only target, of the group's very controls, then the bundler's rule; the
    /// product on the targets.
    using Admission = kernels::Admission<kernels::ControlledGates, kernels::ControlMerge>;
    /// The scope its merges enter (`_as_subgate`).
    using Scope = SubgateScope;

    /// Qubits that must never be a target of the group; held as given (often a policy's own list).
    nb::object control_only_qbits;

    /// Refuses a gate without controls, one targeting a control-only qubit and, once the group holds a
    /// gate, one whose control qubits differ from the group's; then the bundler's own rule.
    bool admits(nb::handle self, nb::handle gate) override;
    /// Adopts a first gate as the bundler does; merges a later one on the target matrices: both read with
    /// `get_matrix(keep_ctrls=True)`, the gate's first, then, inside the `_as_subgate` scope, `_group_left` or
    /// `_group_right` with the gate's matrix and `_target_qbits(gate)`; then names every control level anonymous.
    void absorb(nb::handle self, nb::handle gate, nb::handle left) override;

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<ControlGrouper, 1>& fields();
};

namespace control_grouper_fields {
inline const Field<ControlGrouper> control_only_qbits{"control_only_qbits", &ControlGrouper::control_only_qbits};
inline const FieldList<ControlGrouper, 1> all{&control_only_qbits};
}  // namespace control_grouper_fields
inline const FieldList<ControlGrouper, 1>& ControlGrouper::fields() { return control_grouper_fields::all; }

/// The `_as_subgate()` scope of one grouper. Entering keeps `ctrls` and `_ctrl_qbits(self)`, then shows the grouper
/// as its uncontrolled subgate: `qbits` its target qubits (`_target_qbits(self)`), `ctrls` a new empty list.
/// Leaving puts the kept `ctrls` back and sets `qbits` to a new list, the control qubits followed by the target
/// list as it stands then (a merge may have grown it).
/// Entering fails, changing nothing, for a grouper whose control count does not fit its qubits; the two
/// assignments of entering follow Python's rules (fields.h), as they would in a Python scope.
class SubgateScope {
public:
    explicit SubgateScope(nb::object grouper) : grouper_(std::move(grouper)) {}

    void enter();
    /// Runs on every path out of the scope; RuntimeError when the scope is not entered.
    void leave();

    int traverse(visitproc visit, void* arg) const;
    void clear();

private:
    nb::object grouper_;
    nb::object kept_ctrls_;     ///< set while entered
    nb::object control_qbits_;  ///< set while entered
};

}  // namespace MELDIX_EXPORT meldix
