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
    /// An empty group with the limit `seed_size`, to be filled by `adopt`.
    explicit AdjacentGrouper(std::size_t seed_size);

    /// `_remaining_fusing_qbits`: the open qubits, a set owned by the grouper; shrinks in place on refusal.
    nb::object remaining;

    /// Takes in the seed (through `group`, honouring Python replacements) and opens all its qubits.
    void adopt(nb::handle self, nb::handle seed, const QubitList& seed_qubits);

    /// True when every qubit of the gate is open; otherwise closes the gate's qubits and answers false.
    bool admits(nb::handle self, nb::handle gate, const QubitList& gate_qubits) override;
    /// `has_remaining_fusing_qbits()`: whether any qubit is open.
    bool has_remaining() const;
    /// `reset_remaining_fusing_qbits()`: a new open set of the group's qubits.
    void reset_remaining();

    int traverse(visitproc visit, void* arg) const override;
    void clear() override;
};

/// A new AdjacentGrouper instance holding `seed`, whose qubits were read as `seed_qubits`.
nb::object make_adjacent_grouper(nb::handle seed, const QubitList& seed_qubits);

/// `grouper.has_remaining_fusing_qbits()`, calling a Python replacement when there is one.
bool adjacent_grouper_has_remaining_fusing_qbits(nb::handle grouper);
/// `grouper.reset_remaining_fusing_qbits()`, calling a Python replacement when there is one.
void adjacent_grouper_reset_remaining_fusing_qbits(nb::handle grouper);

}  // namespace MELDIX_EXPORT meldix
