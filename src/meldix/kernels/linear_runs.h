#pragma once
// The linear policy's pass: runs of consecutive gates, each run fed into a new grouper until the grouper refuses
// a gate, and a run of two gates or more replaced by its grouper. Gates are never reordered, and a merged gate is
// never extended later.

#include <cstdint>

#include "meldix/kernels/sequence_ops.h"

namespace meldix::kernels {

/// SequenceOps (sequence_ops.h) plus:
/// - `new_grouper()`: a new, empty grouper for the run that starts now (an implementation reads its limit here).
/// - `remove(first, last)`: removes the items at positions `first` to `last` - 1 at once; the later ones close up.
template <class Ops>
concept LinearRunsOps = SequenceOps<Ops> && requires(Ops& ops, std::int64_t first, std::int64_t last) {
    { ops.new_grouper() } -> std::same_as<typename Ops::Grouper>;
    ops.remove(first, last);
};

/// Rewrites the sequence in place. Calls, in this order:
/// - `size()`, once: the length the pass works through, kept up to date by the pass's own removals only;
/// - for each run start `start` below that length less one: `new_grouper()`, then for `end` = `start`, `start`
///   + 1, ... below the length: `gate(end)`, `can_group(grouper, gate)` and, when it admits the gate,
///   `group(grouper, gate, true)`; the run stops at the first refusal or at the end;
/// - when the run took two gates or more: `replace(start, grouper)`, then `remove(start + 1, end)`.
/// The gate that ended a run is read again (`gate`) when the next run starts: code run meanwhile may have
/// changed the sequence. A run of one gate leaves the gate itself; an empty run (a gate the new grouper refuses)
/// leaves that gate in place, and the next run starts after it.
template <LinearRunsOps Ops>
void linear_runs(Ops& ops) {
    std::int64_t total = ops.size();
    // A run never starts at the last gate: alone, it could only be left as it is.
    for (std::int64_t start = 0; start < total - 1; ++start) {
        typename Ops::Grouper grouper = ops.new_grouper();
        std::int64_t end = start;
        for (; end < total; ++end) {
            typename Ops::Gate gate = ops.gate(end);
            if (!ops.can_group(grouper, gate)) break;
            ops.group(grouper, gate, true);
        }
        if (end - start > 1) {
            ops.replace(start, grouper);
            ops.remove(start + 1, end);
            total -= end - start - 1;
        }
    }
}

}  // namespace meldix::kernels
