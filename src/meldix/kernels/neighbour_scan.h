#pragma once
// The neighbour policy's pass: every gate of the target width seeds a grouper, which scans backward, then
// forward, for the neighbouring gates it admits (with the adjacent rule of open_qubits.h: gates that act only on
// the seed's qubits that no refused gate has closed), and takes the seed's place when it absorbed any.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "meldix/kernels/sequence_ops.h"

namespace meldix::kernels {

/// SequenceOps (sequence_ops.h) plus:
/// - `has_remaining(grouper)`: whether the grouper still has an open qubit; a scan stops once it has none.
template <class Ops>
concept NeighbourScanOps = SequenceOps<Ops> && requires(Ops& ops, typename Ops::Grouper& grouper) {
    { ops.has_remaining(grouper) } -> std::convertible_to<bool>;
};

/// NeighbourScanOps plus:
/// - `is_seed(gate)`: whether the gate's qubit count equals the target (an implementation reads the target here,
///   at every gate).
/// - `new_grouper(seed)`: a new grouper holding the seed gate, every one of the seed's qubits open.
/// - `scan(grouper, seed, forward, absorbed)`: one scan from the seed's position, appending the absorbed positions
///   to `absorbed`: neighbour_scan below, or whatever stands in for it.
/// - `reset(grouper)`: opens every qubit of the group again.
/// - `remove(position)`: removes the item at `position`; the later ones close up.
template <class Ops>
concept NeighbourPassOps = NeighbourScanOps<Ops> && requires(Ops& ops, std::int64_t position, typename Ops::Gate& gate,
                                                             typename Ops::Grouper& grouper,
                                                             std::vector<std::int64_t>& absorbed) {
    { ops.is_seed(gate) } -> std::convertible_to<bool>;
    { ops.new_grouper(gate) } -> std::same_as<typename Ops::Grouper>;
    ops.scan(grouper, position, true, absorbed);
    ops.reset(grouper);
    ops.remove(position);
};

/// One scan outward from the seed at `seed` (never examined itself), one step at a time (backward unless
/// `forward`), appending the positions the grouper absorbed to `absorbed`, in scan order. The sequence is only
/// read. Each step tests, in this order and stopping at the first that fails: the position is not below 0,
/// `size()` (asked at every step, since code run by the grouper may change the sequence) exceeds it,
/// `has_remaining(grouper)`; then calls `gate(position)`, `can_group(grouper, gate)` and, when it admits the gate,
/// `group(grouper, gate, forward)`.
/// Every seed is valid. A scan whose first step would leave the 64-bit range stops at once, having asked `size()`
/// when it went forward, as for any first step past the end (a position beyond 64 bits can arrive here clamped to
/// the range's end, and must find nothing there either).
template <NeighbourScanOps Ops>
void neighbour_scan(Ops& ops, typename Ops::Grouper& grouper, std::int64_t seed, bool forward,
                    std::vector<std::int64_t>& absorbed) {
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();
    if (forward && seed == kLast) {
        (void)ops.size();
        return;
    }
    if (!forward && seed == kFirst) return;
    const std::int64_t step = forward ? 1 : -1;
    for (std::int64_t position = seed + step;
         position >= 0 && position < static_cast<std::int64_t>(ops.size()) && ops.has_remaining(grouper);
         position += step) {
        typename Ops::Gate gate = ops.gate(position);
        if (ops.can_group(grouper, gate)) {
            ops.group(grouper, gate, forward);
            absorbed.push_back(position);
        }
    }
}

/// Rewrites the sequence in place. Calls `size()` once (the length the pass works through, kept up to date by
/// its own removals only), then for each position `index` below it:
/// - `gate(index)` and `is_seed(gate)`; a gate that is no seed is left, and the pass moves on;
/// - `new_grouper(seed)`, the backward `scan`, `reset(grouper)`, the forward `scan`: the forward scan starts from
///   all the seed's qubits again, whatever the backward one closed;
/// - when the scans absorbed any gate: `replace(index, grouper)`, then `remove(position)` for each absorbed
///   position, highest first, so that every position still to be removed stays valid.
/// The pass then goes on right after the grouper, whose position is the seed's less the gates absorbed before
/// it; the gates a forward scan stepped over are examined in turn.
template <NeighbourPassOps Ops>
void neighbour_pass(Ops& ops) {
    std::int64_t total = ops.size();
    std::vector<std::int64_t> absorbed;
    for (std::int64_t index = 0; index < total; ++index) {
        // The seed and the grouper are released when the iteration ends, after the edits: releasing one may run code.
        typename Ops::Gate seed = ops.gate(index);
        if (!ops.is_seed(seed)) continue;
        typename Ops::Grouper grouper = ops.new_grouper(seed);
        absorbed.clear();
        ops.scan(grouper, index, false, absorbed);
        ops.reset(grouper);
        ops.scan(grouper, index, true, absorbed);
        if (absorbed.empty()) continue;

        ops.replace(index, grouper);
        std::sort(absorbed.begin(), absorbed.end(), std::greater<>());
        for (std::int64_t position : absorbed) ops.remove(position);
        total -= static_cast<std::int64_t>(absorbed.size());
        index -= std::count_if(absorbed.begin(), absorbed.end(), [&](std::int64_t p) { return p < index; });
    }
}

}  // namespace meldix::kernels
