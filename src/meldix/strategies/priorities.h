#pragma once
// The candidate priorities of the greedy policies: the order in which the owners of an incoming gate's qubits
// are offered for merging. Every sort is stable, so candidates with equal keys keep the order in which they
// were gathered (first met along the gate's qubits), which is the tie-break of every priority.

#include <nanobind/nanobind.h>

#include <span>
#include <vector>

#include "meldix/export.h"
#include "meldix/strategies/greedy_policy_base.h"

namespace MELDIX_EXPORT meldix {

enum class Priority {
    kSmallGroups,  ///< "small_groups": fewest qubits first
    kAddingCost,   ///< "adding_cost": fewest qubits outside the incoming gate first
    kRemote,       ///< "remote": fewest remote qubits first (the phase policy only)
};

/// The priority named by `value`, compared with Python's `==` against "small_groups", "adding_cost" and,
/// when `with_remote`, "remote", in that order. KeyError "Unknown priority: '<str(value)>'" for any other value.
Priority read_priority(nb::handle value, bool with_remote);

/// Sorts the candidates, stably, by the key of `priority`; `remote_qbits` is read only for kRemote, where
/// its membership test fails as Python's would (TypeError for None).
void sort_by_priority(std::vector<Candidate>& candidates, Priority priority, std::span<const Qubit> gate,
                      nb::handle remote_qbits);

}  // namespace MELDIX_EXPORT meldix
