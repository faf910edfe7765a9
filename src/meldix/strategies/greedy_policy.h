#pragma once
// The default merging policy: every gate within the qubit limit takes part, every new group is a BasicBundler,
// and the owners of an incoming gate's qubits are offered in the order of a configurable priority.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/strategies/greedy_policy_base.h"

namespace MELDIX_EXPORT meldix {

class GreedyPolicy : public GreedyPolicyBase {
public:
    GreedyPolicy(nb::object qbit_limit, nb::object priority);

    /// Default "adding_cost": "small_groups" or "adding_cost", the order in which candidates are offered.
    /// Stored as given; read, and only then checked, at every candidate selection.
    nb::object priority;

    /// A new, empty BasicBundler with the current `qbit_limit`.
    nb::object grouper_init(nb::handle self) override;
    /// Every gate and every entry may take part.
    bool can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits) override;
    /// Stable sort by the priority's key; KeyError "Unknown priority: '...'" for a value outside the table.
    std::vector<Candidate> ordered_candidates(nb::handle self, std::vector<Candidate> candidates, nb::handle gate,
                                              const QubitList& gate_qubits) override;

    int traverse(visitproc visit, void* arg) const override;
    void clear() override;
};

}  // namespace MELDIX_EXPORT meldix
