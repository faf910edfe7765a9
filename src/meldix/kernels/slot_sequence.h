#pragma once
// A sequence edited by position whose removals leave holes: the neighbour pass removes the gates each group
// absorbed one at a time, around the group, and a hole costs nothing to make where closing up moves the items
// behind it. The items still held are linked in order, so that walking the sequence never visits a hole, and each
// link carries a mark of its item's qubits, so that a scan passes by the items that act on none of the qubits it
// looks for at a few instructions each (skipping_scan.h). The items move once, when they are taken out at the end.
//
// Positions are those of the sequence as it stands after the edits made so far. A slot is where an item stays
// from the start to the end. A position is found by walking from a cursor that follows the accesses and the
// edits, or from the nearer end: an access near the previous one walks only the items in between.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// The mark of a set of qubits: bit q mod 64 of each qubit q, 0 for no qubit. Two sets whose marks share no bit
/// share no qubit.
inline std::uint64_t qubit_bits(std::span<const Qubit> qubits) {
    std::uint64_t bits = 0;
    for (Qubit qubit : qubits) bits |= std::uint64_t{1} << (static_cast<std::uint64_t>(qubit) & 63);
    return bits;
}

/// For items that hold their qubits in a member `qubits` (anything a span of Qubit is made from).
template <class T>
class SlotSequence {
public:
    /// A place in the sequence: a position, and the slot of the item there. Positions -1 and size() are the ends,
    /// before the first item and after the last, which hold none.
    struct Place {
        std::int64_t position;
        std::uint32_t slot;
    };

    /// std::length_error for 2^32 - 2 items or more, beyond what a slot counts.
    explicit SlotSequence(std::vector<T> items) : items_(std::move(items)) {
        if (items_.size() > std::size_t{std::numeric_limits<std::uint32_t>::max() - 2}) {
            throw std::length_error("a slot sequence holds fewer than 2^32 - 2 items");
        }
        size_ = static_cast<std::int64_t>(items_.size());
        end_ = static_cast<std::uint32_t>(items_.size() + 1);
        links_.resize(items_.size() + 2);
        for (std::uint32_t slot = 1; slot < end_; ++slot)
            links_[slot] = {mark_of(items_[slot - 1]), slot + 1, slot - 1};
        links_[0] = {kEveryBit, 1, 0};
        links_[end_] = {kEveryBit, end_, end_ - 1};
    }

    std::int64_t size() const { return size_; }

    /// The place of `position`, from -1 to size(); std::out_of_range beyond.
    Place place(std::int64_t position) {
        if (position < -1 || position > size_) throw std::out_of_range("sequence index out of range");
        Place from = cursor_;
        const std::int64_t apart = position > from.position ? position - from.position : from.position - position;
        if (apart > 1) {
            // From the nearest of the cursor and the ends.
            if (position + 1 < apart) from = {-1, 0};
            if (size_ - position < apart && size_ - position < position + 1) from = {size_, end_};
        }
        while (from.position < position) {
            from.slot = links_[from.slot].next;
            ++from.position;
        }
        while (from.position > position) {
            from.slot = links_[from.slot].previous;
            --from.position;
        }
        cursor_ = from;
        return from;
    }

    /// The item at `place`, one of place()'s that holds an item.
    T& at(Place place) { return items_[place.slot - 1]; }
    /// The item at `position`; std::out_of_range outside the sequence.
    T& at(std::int64_t position) { return at(held(position)); }

    /// Puts `item` at `position` in place of the item there.
    void replace(std::int64_t position, T item) {
        const Place place = held(position);
        T& held_item = at(place);
        held_item = std::move(item);
        links_[place.slot].mark = mark_of(held_item);
    }

    /// Removes the item at `position`; the later ones close up.
    void remove(std::int64_t position) {
        const Place place = held(position);
        Link& link = links_[place.slot];
        links_[link.previous].next = link.next;
        links_[link.next].previous = link.previous;
        // What the item holds goes now, not when the sequence is taken.
        at(place) = T();
        cursor_ = {position - 1, link.previous};
        --size_;
    }

    /// Moves `place` (one of place()'s) to the nearest item after it (before it, unless `forward`) that acts on no
    /// qubit or whose qubits' mark shares a bit with `bits`: every item on a qubit of a set whose mark is `bits`
    /// is found, and some others may be. False, `place` left as it was, when there is none up to that end.
    bool next_touching(Place& place, bool forward, std::uint64_t bits) const {
        if (bits == 0) return false;  // the ends would not stop the walk
        std::uint32_t slot = place.slot;
        std::int64_t steps = 0;
        if (forward) {
            do {
                slot = links_[slot].next;
                ++steps;
            } while ((links_[slot].mark & bits) == 0);
        } else {
            do {
                slot = links_[slot].previous;
                ++steps;
            } while ((links_[slot].mark & bits) == 0);
        }
        if (slot == 0 || slot == end_) return false;
        place = {forward ? place.position + steps : place.position - steps, slot};
        return true;
    }

    /// The items, in order; the sequence is left empty.
    std::vector<T> take() {
        std::size_t kept = 0;
        for (std::uint32_t slot = links_[0].next; slot != end_; slot = links_[slot].next) {
            if (slot - 1 != kept) items_[kept] = std::move(items_[slot - 1]);
            ++kept;
        }
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
        links_ = {Link{kEveryBit, 1, 0}, Link{kEveryBit, 1, 0}};
        end_ = 1;
        size_ = 0;
        cursor_ = {-1, 0};
        return std::move(items_);
    }

private:
    static constexpr std::uint64_t kEveryBit = ~std::uint64_t{0};

    // An item on no qubit carries every bit, so that no scan passes it by: every set of qubits covers it.
    static std::uint64_t mark_of(const T& item) {
        const std::span<const Qubit> qubits(item.qubits);
        return qubits.empty() ? kEveryBit : qubit_bits(qubits);
    }

    // The place of `position`, which must hold an item.
    Place held(std::int64_t position) {
        if (position < 0 || position >= size_) throw std::out_of_range("sequence index out of range");
        return place(position);
    }

    // Slot 0 and slot end_ are the ends, marked with every bit so that a walk stops there; each links to itself
    // outwards. Slot s (1 to end_ - 1) holds items_[s - 1].
    struct Link {
        std::uint64_t mark;
        std::uint32_t next, previous;
    };

    std::vector<T> items_;
    std::vector<Link> links_;
    std::int64_t size_ = 0;
    std::uint32_t end_ = 1;
    Place cursor_{-1, 0};
};

}  // namespace meldix::kernels
