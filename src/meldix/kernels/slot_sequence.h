#pragma once
// A sequence edited by position whose removals leave holes: the neighbour pass removes the gates each group
// absorbed one at a time, around the group, and a hole costs nothing to make where closing up moves the items
// behind it. Each slot carries a mark of its item's qubits, 0 once removed, in an array of their own, so that a
// scan passes by the items that act on none of the qubits it looks for, and by the holes, at a few instructions
// each, with no load waiting on another (skipping_scan.h). The items move once, when they are taken out at the end.
//
// Positions are those of the sequence as it stands after the edits made so far. A slot is where an item stays
// from the start to the end. A position is found by walking from a cursor that follows the accesses and the
// edits, or from the nearer end: an access near the previous one walks only the slots in between. A hole is
// stepped over by every walk that crosses it; it was made by a group whose own scans reached that far.
//
// The marks are read from the items a little ahead of where the searches and the removals reach, rather than all
// at once: on a long sequence, a first sweep over all the items would leave none of them in the cache for the pass.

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
        marks_.assign(items_.size() + 2, kEveryBit);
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
        for (; from.position < position; ++from.position) {
            do ++from.slot;
            while (marks_[from.slot] == 0);
        }
        for (; from.position > position; --from.position) {
            do --from.slot;
            while (marks_[from.slot] == 0);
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
        marks_[place.slot] = mark_of(held_item);
    }

    /// Removes the item at `position`; the later ones close up.
    void remove(std::int64_t position) {
        const Place place = held(position);
        read_marks_past(place.slot);  // so that reading them later leaves this one 0
        marks_[place.slot] = 0;
        // What the item holds goes now, not when the sequence is taken.
        at(place) = T();
        --size_;
        cursor_ = {position, place.slot};
        do ++cursor_.slot;
        while (marks_[cursor_.slot] == 0);
    }

    /// Moves `place` (one of place()'s) to the nearest item after it (before it, unless `forward`) that acts on no
    /// qubit or whose qubits' mark shares a bit with `bits`: every item on a qubit of a set whose mark is `bits`
    /// is found, and some others may be. False, `place` left as it was, when there is none up to that end.
    bool next_touching(Place& place, bool forward, std::uint64_t bits) {
        // No bit would pass the ends by; there is nothing beyond them.
        if (bits == 0 || place.slot == (forward ? end_ : 0)) return false;
        std::uint32_t slot = place.slot;
        std::int64_t steps = 0;
        walk(slot, steps, forward, bits);
        // Stopped by a mark not read yet: read it, and go on past it unless it touches `bits` too.
        while (slot >= read_ && slot != end_) {
            read_marks_past(slot);
            if ((marks_[slot] & bits) != 0) break;
            walk(slot, steps, forward, bits);
        }
        if (slot == 0 || slot == end_) return false;
        place = {forward ? place.position + steps : place.position - steps, slot};
        return true;
    }

    /// The items, in order; the sequence is left empty.
    std::vector<T> take() {
        std::size_t kept = 0;
        for (std::uint32_t slot = 1; slot < end_; ++slot) {
            if (marks_[slot] == 0) continue;
            if (slot - 1 != kept) items_[kept] = std::move(items_[slot - 1]);
            ++kept;
        }
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
        marks_ = {kEveryBit, kEveryBit};
        end_ = read_ = 1;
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

    // Steps `slot` to the next slot (the previous one, unless `forward`) whose mark shares a bit with `bits`, adding
    // to `steps` the items passed on the way, that one included.
    void walk(std::uint32_t& slot, std::int64_t& steps, bool forward, std::uint64_t bits) const {
        if (forward) {
            do {
                ++slot;
                steps += marks_[slot] != 0;
            } while ((marks_[slot] & bits) == 0);
        } else {
            do {
                --slot;
                steps += marks_[slot] != 0;
            } while ((marks_[slot] & bits) == 0);
        }
    }

    // How many marks are read ahead of a slot used: the items up to there fit the cache beside what the pass holds.
    static constexpr std::uint32_t kReadAhead = 512;

    // Reads the marks of the items from read_ to a little past `slot`.
    void read_marks_past(std::uint32_t slot) {
        if (slot < read_) return;
        const std::uint32_t last = end_ - slot > kReadAhead ? slot + kReadAhead : end_;
        for (; read_ < last; ++read_) marks_[read_] = mark_of(items_[read_ - 1]);
    }

    // The place of `position`, which must hold an item.
    Place held(std::int64_t position) {
        if (position < 0 || position >= size_) throw std::out_of_range("sequence index out of range");
        return place(position);
    }

    std::vector<T> items_;
    // Per slot, its item's mark, never 0 while it holds one (mark_of), and 0 once it is removed; every bit at the
    // ends, slots 0 and end_, where every walk stops, and from read_ on, where the marks are not read yet (a
    // replaced item there is marked at once, and again the same when read; none there was removed).
    std::vector<std::uint64_t> marks_;
    std::uint32_t read_ = 1;
    std::int64_t size_ = 0;
    std::uint32_t end_ = 1;
    Place cursor_{-1, 0};
};

}  // namespace meldix::kernels
