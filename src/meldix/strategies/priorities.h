#pragma once
// The candidate priorities of the greedy policies read from their Python options, and the candidates of the
// object path sorted by them (kernels/ordering.h holds the priorities and the sort).

#include <nanobind/nanobind.h>

#include <span>
#include <vector>

#include "meldix/export.h"
#include "meldix/kernels/ordering.h"
#include "meldix/strategies/greedy_policy_base.h"

namespace MELDIX_EXPORT meldix {

using kernels::Priority;

/// The priority named by `value`, compared with Python's `==` against the names of kernels::kPriorityNames in
/// their order ("remote" only when `with_remote`). KeyError "Unknown priority: '<str(value)>'" for any other value.
Priority read_priority(nb::handle value, bool with_remote);

/// Sorts the candidates, stably, by the key of `priority`; `remote_qbits` is read only for kRemote, where
/// its membership test fails as Python's would (TypeError for None).
void sort_by_priority(std::vector<Candidate>& candidates, Priority priority, std::span<const Qubit> gate,
                      nb::handle remote_qbits);

}  // namespace MELDIX_EXPORT meldix
