#pragma once
// The neighbour scan on a sequence held in a SlotSequence, passing by, without a call, the gates that act on none
// of the grouper's open qubits: under the adjacent rule (open_qubits.h) such a gate is refused and closes none of
// the open qubits, so the step that examines it changes nothing. The records scan this way (record_rules.cc), as
// no code of theirs observes the steps; the objects examine every gate (neighbour_scan.h), since any step of
// theirs may run Python code.

#include <concepts>
#include <cstdint>
#include <vector>

#include "meldix/kernels/slot_sequence.h"

namespace meldix::kernels {

/// Operations for skipping_neighbour_scan over a SlotSequence<T>: `Ops::Gate`, made from a T*, and `Ops::Grouper`;
/// - `open_bits(grouper)`: the mark (qubit_bits) of the grouper's open qubits; 0 once none is open.
/// - `can_group(grouper, gate)` and `group(grouper, gate, left)`, as SequenceOps (sequence_ops.h) has them.
template <class Ops, class T>
concept SkippingScanOps = requires(Ops& ops, typename Ops::Grouper& grouper, T* item, typename Ops::Gate& gate) {
    { typename Ops::Gate(item) } -> std::same_as<typename Ops::Gate>;
    { ops.open_bits(grouper) } -> std::convertible_to<std::uint64_t>;
    { ops.can_group(grouper, gate) } -> std::convertible_to<bool>;
    ops.group(grouper, gate, true);
};

/// What neighbour_scan (neighbour_scan.h) appends to `absorbed` and leaves in the grouper, for a grouper whose
/// `can_group` refuses any gate on at least one qubit and none open, leaving the grouper as it was: calls
/// `can_group` and `group` on the gates that act on an open qubit or on none (and perhaps on others whose qubits
/// share a bit of the mark with the open ones), in the scan's order, and nothing else on the others; neither
/// `size()`, `has_remaining` nor `gate`. Any seed is valid: one whose neighbour lies outside the sequence, as
/// neighbour_scan would find at its first step, examines nothing.
template <class T, SkippingScanOps<T> Ops>
void skipping_neighbour_scan(Ops& ops, SlotSequence<T>& items, typename Ops::Grouper& grouper, std::int64_t seed,
                             bool forward, std::vector<std::int64_t>& absorbed) {
    const bool inside = forward ? seed >= -1 && seed < items.size() - 1 : seed >= 1 && seed <= items.size();
    if (!inside) return;
    typename SlotSequence<T>::Place place = items.place(seed);
    while (items.next_touching(place, forward, ops.open_bits(grouper))) {
        typename Ops::Gate gate{&items.at(place)};
        if (ops.can_group(grouper, gate)) {
            ops.group(grouper, gate, forward);
            absorbed.push_back(place.position);
        }
    }
}

}  // namespace meldix::kernels
