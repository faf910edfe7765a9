#pragma once
// The neighbour policy's grouper. It holds a seed gate and absorbs gates that act only on its open qubits:
// the seed's qubits that no refused gate has used since the scan started. A refusal closes the refused
// gate's qubits, so that no later gate on one of them is moved past it. The group never grows beyond its
// seed's qubits and its bundler limit is never consulted.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/python.h"
#include "meldix/strategies/basic_bundler.h"

namespace MELDIX_EXPORT meldix {

class AdjacentGrouper : public BasicBundler {
public:
    explicit AdjacentGrouper(Blank blank) : BasicBundler(blank), remaining(nb::none()) {}

    /// `AdjacentGrouper(seed)`: the empty bundler with the seed's width as its limit, the seed taken in through
    /// `group` (honouring Python replacements), then every seed qubit open.
    void build(const Construction& steps, nb::handle seed);

    /// `_remaining_fusing_qbits`: the open qubits, a set owned by the grouper; shrinks in place on refusal.
    nb::object remaining;

    /// True when every qubit of the gate is open; otherwise closes the gate's qubits and answers false.
    bool admits(nb::handle self, nb::handle gate) override;
    /// `has_remaining_fusing_qbits()`: whether any qubit is open.
    bool has_remaining(nb::handle self) const;
    /// `reset_remaining_fusing_qbits()`: a new open set of the group's qubits.
    void reset_remaining(nb::handle self);

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<AdjacentGrouper, 1>& fields();
};

namespace adjacent_grouper_fields {
inline const Field<AdjacentGrouper> remaining{"_remaining_fusing_qbits", &AdjacentGrouper::remaining};
inline const FieldList<AdjacentGrouper, 1> all{&remaining};
}  // namespace adjacent_grouper_fields
inline const FieldList<AdjacentGrouper, 1>& AdjacentGrouper::fields() { return adjacent_grouper_fields::all; }

/// A new AdjacentGrouper instance holding `seed`.
nb::object make_adjacent_grouper(nb::handle seed);

/// `grouper.has_remaining_fusing_qbits()`, calling a Python replacement when there is one.
bool adjacent_grouper_has_remaining_fusing_qbits(nb::handle grouper);
/// `grouper.reset_remaining_fusing_qbits()`, calling a Python replacement when there is one.
void adjacent_grouper_reset_remaining_fusing_qbits(nb::handle grouper);

}  // namespace MELDIX_EXPORT meldix
