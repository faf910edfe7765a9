#pragma once
// The base grouper: adopts its first gate unchanged, then multiplies every further gate in on the
// union of the qubits (the group's qubits in order, then the gate's new ones in the gate's order).
// A gate is admitted when the group is empty or shares a qubit with it, and the union spans at most
// `_limit` distinct qubits, control qubits included.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/strategies/grouper.h"

namespace MELDIX_EXPORT meldix {

class BasicBundler : public GateGrouper {
public:
    explicit BasicBundler(nb::object qbit_limit);

    nb::object limit;  ///< `_limit`: the largest number of distinct qubits the group may span, as given

    bool can_group(nb::handle self, nb::handle gate) override;
    void group(nb::handle self, nb::handle gate, bool left) override;

    int traverse(visitproc visit, void* arg) const override;
    void clear() override;

    /// Multiplies the gate's full unitary in after the group (G·A) on the union of the qubits.
    virtual void group_left(nb::handle self, nb::handle matrix, nb::handle qbits);
    /// Multiplies the gate's full unitary in before the group (A·G) on the union of the qubits.
    virtual void group_right(nb::handle self, nb::handle matrix, nb::handle qbits);
};

/// `bundler._group_left(matrix, qbits)` or `_group_right`, honouring Python replacements.
void bundler_group_side(nb::handle bundler, bool left, nb::handle matrix, nb::handle qbits);

}  // namespace meldix
