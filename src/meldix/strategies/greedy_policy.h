#pragma once
// The default merging policy: every gate within the qubit limit takes part, every new group is a BasicBundler,
// and the owners of an incoming gate's qubits are offered in the order of a configurable priority.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/greedy_policy_base.h"

namespace MELDIX_EXPORT meldix {

class GreedyPolicy : public GreedyPolicyBase {
public:
    explicit GreedyPolicy(Blank blank) : GreedyPolicyBase(blank), priority(nb::none()) {}

    /// The base's steps with `qbit_limit`, then `priority`.
    void build(const Construction& steps, nb::object qbit_limit, nb::object priority);

    /// Whether `_get_owners_to_merge` sorts the caller's candidate list itself (Python callers see it sorted).
    static constexpr bool kSortsCallersList = true;
    /// `_grouper_init` opens a BasicBundler.
    using Grouper = BasicBundler;
    /// Every gate and entry takes part.
    using Rules = kernels::AllGates;
    /// Candidates are ordered by `priority`, without "remote".
    static PriorityOption<GreedyPolicy> priority_option();

    /// Default "adding_cost": "small_groups" or "adding_cost", the order in which candidates are offered.
    /// Stored as given; read, and only then checked, at every candidate selection.
    nb::object priority;

    /// A new, empty BasicBundler with the current `qbit_limit`.
    nb::object grouper_init(nb::handle self) override;
    /// Every gate and every entry may take part.
    bool can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits) override;
    /// Stable sort by the priority's key; KeyError "Unknown priority: '...'" for a value outside the table.
    void order_candidates(nb::handle self, std::vector<Candidate>& candidates, nb::handle gate,
                          const QubitList& gate_qubits) override;

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<GreedyPolicy, 1>& fields();
};

namespace greedy_fields {
inline const Field<GreedyPolicy> priority{"priority", &GreedyPolicy::priority};
inline const FieldList<GreedyPolicy, 1> all{&priority};
}  // namespace greedy_fields
inline const FieldList<GreedyPolicy, 1>& GreedyPolicy::fields() { return greedy_fields::all; }
inline PriorityOption<GreedyPolicy> GreedyPolicy::priority_option() { return {&greedy_fields::priority, false}; }

}  // namespace MELDIX_EXPORT meldix
