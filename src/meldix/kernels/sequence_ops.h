#pragma once
// The operations that the merging loops of the simple policies (linear_runs.h, neighbour_scan.h) call on a gate
// sequence and on the groupers they open. The loops are written once against these operations; each caller
// supplies them for its own representation: Python gate objects in a chunk, or plain C++ gate records.
//
// Positions are those of the sequence as it stands after the edits made so far. The loops call the operations in
// a fixed order, documented beside each loop, and call nothing else: an implementation may run observable code in
// any of them (a callback, a replaced method) and rely on that order.
// Whatever an operation throws passes through the loop unchanged, with the edits made before it kept; the loops
// throw nothing of their own beyond std::bad_alloc.

#include <concepts>
#include <cstdint>

namespace meldix::kernels {

/// What every sequence loop needs. `Ops` names two types:
/// - `Ops::Gate`, what `gate(position)` returns: one gate as the loop examines it. The loop holds it only for
///   the iteration that read it, and passes it back as a non-const lvalue (an implementation may cache what it
///   read of the gate in it). It may be a light view (an index, a pointer, a reference) into the sequence: the
///   loops never read a Gate again after an edit.
/// - `Ops::Grouper`, a group being formed, passed as a non-const lvalue to the operations below.
///
/// Operations:
/// - `size()`: the current length of the sequence.
/// - `gate(position)`: the gate at `position`. The loop asks only for positions inside the sequence as it knows
///   it; an implementation whose sequence can change behind the loop's back checks the position and throws.
/// - `can_group(grouper, gate)`: whether the grouper takes the gate now. It may change the grouper's state
///   (a refusal may close qubits), so it is called exactly once per examined gate.
/// - `group(grouper, gate, left)`: the grouper absorbs the gate, which it just admitted; `left`: the gate acts
///   after the group (it came later in the sequence), otherwise before it.
/// - `replace(position, grouper)`: puts the grouper in place of the item at `position`. The loop never uses
///   the grouper again, so an implementation may move from it.
template <class Ops>
concept SequenceOps =
    requires(Ops& ops, std::int64_t position, typename Ops::Gate& gate, typename Ops::Grouper& grouper, bool left) {
        { ops.size() } -> std::convertible_to<std::int64_t>;
        { ops.gate(position) } -> std::same_as<typename Ops::Gate>;
        { ops.can_group(grouper, gate) } -> std::convertible_to<bool>;
        ops.group(grouper, gate, left);
        ops.replace(position, grouper);
    };

}  // namespace meldix::kernels
