#pragma once
// The greedy merge of one chunk of gates, without Python: the working list of entries, the ownership map, and
// the steps each gate goes through. Policies and paths differ only in what the `Ops` they pass do; the object
// path (Python gates and groupers, hooks that Python may replace) and the records path (plain C++ records) run
// this same code.
//
// Entries are addressed by stable indices: an entry never moves, a merged one is marked dead, and the ownership
// map's stale values for a dead entry's qubits count as unowned. So no step renumbers anything, and the chunk
// is rebuilt from the live entries, in order, once the last gate has been handled.
//
// Per gate (its qubits read once, by `Ops::gate_qubits`), in this order:
//   1. too wide (`exceeds_limit(width)`) or refused (`gate_takes_part`): appended unfused; every former owner of
//      one of its qubits loses its qubits outside the gate, and the gate owns all its qubits;
//   2. otherwise the owners of its qubits are gathered (first met along the gate's qubits, each once), ordered
//      (`order`, which may drop candidates, never add any), walked to the limit: refused candidates
//      (`entry_takes_part`) are passed over; each other one adds its qubits outside the gate to a count that
//      starts at the gate's width, and the walk stops at the first that takes the count past the limit;
//   3. the candidates not chosen lose their qubits outside the gate; the chosen ones are removed, and `fuse`
//      forms the group of the gate (acting after them) and the chosen entries (highest index first; the
//      lowest, when there is one, becomes the group); the group is appended and owns all its qubits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "meldix/kernels/ownership.h"
#include "meldix/kernels/qubits.h"
#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// Position of an entry in a greedy working list.
using EntryIndex = std::int64_t;

/// The failure of a fuse whose group refuses the gate or a chosen entry (RuntimeError on both paths).
inline constexpr const char* kCannotGroup = "Trying to group a gate that cannot be grouped. This should not happen";

/// An owner of the incoming gate's qubits, offered for merging: its index and its qubits, which stay valid
/// until the working list changes.
struct OwnerCandidate {
    EntryIndex index = 0;
    std::span<const Qubit> qubits;
};

/// The working list of one greedy pass and its ownership map.
class GreedyWorkingList {
public:
    GreedyWorkingList() = default;
    /// A list with room for `gates` entries of a few qubits each.
    explicit GreedyWorkingList(std::size_t gates) {
        entries_.reserve(gates);
        pool_.reserve(4 * gates);
    }

    std::size_t size() const { return entries_.size(); }
    bool alive(EntryIndex index) const { return entries_[static_cast<std::size_t>(index)].alive; }
    std::span<const Qubit> qubits_of(EntryIndex index) const {
        const Entry& entry = entries_[static_cast<std::size_t>(index)];
        return {pool_.data() + entry.first, entry.count};
    }

    /// Appends a gate left unfused (step 1 of the file comment); returns its index.
    EntryIndex add_unfused(std::span<const Qubit> qubits) {
        const EntryIndex index = append(qubits);
        for (Qubit qubit : qubits) {
            const EntryIndex former = owner_of(qubit);
            if (former != QubitOwners::kNone && former != index) release(former, qubits);
            owners_.set(qubit, index);
        }
        return index;
    }

    /// Appends a group, which owns all of its qubits; returns its index.
    EntryIndex add_group(std::span<const Qubit> qubits) {
        const EntryIndex index = append(qubits);
        for (Qubit qubit : qubits) owners_.set(qubit, index);
        return index;
    }

    /// The owners of `gate`'s qubits, in the order first met along them, each once.
    void gather(std::span<const Qubit> gate, std::vector<OwnerCandidate>& out) const {
        out.clear();
        for (Qubit qubit : gate) {
            const EntryIndex owner = owner_of(qubit);
            if (owner == QubitOwners::kNone) continue;
            if (std::any_of(out.begin(), out.end(), [owner](const OwnerCandidate& c) { return c.index == owner; })) {
                continue;
            }
            out.push_back({owner, qubits_of(owner)});
        }
    }

    /// Every owner of a qubit of `gate` that is not in `chosen` loses its qubits outside `gate`. The owners are those
    /// `gather` gave for `gate`, whatever ordering dropped since: releasing one changes no owner of the gate's qubits,
    /// and releasing one twice changes nothing.
    void release_unchosen(std::span<const Qubit> gate, std::span<const EntryIndex> chosen) {
        for (Qubit qubit : gate) {
            const EntryIndex owner = owner_of(qubit);
            if (owner != QubitOwners::kNone && std::find(chosen.begin(), chosen.end(), owner) == chosen.end()) {
                release(owner, gate);
            }
        }
    }

    /// Marks the entry merged: it leaves the list.
    void remove(EntryIndex index) { entries_[static_cast<std::size_t>(index)].alive = false; }

private:
    struct Entry {
        std::size_t first;    ///< position of its qubits in pool_
        std::uint32_t count;  ///< number of its qubits
        bool alive;
    };

    EntryIndex append(std::span<const Qubit> qubits) {
        if (qubits.size() > UINT32_MAX) throw std::length_error("a gate has too many qubits");
        entries_.push_back({pool_.size(), static_cast<std::uint32_t>(qubits.size()), true});
        pool_.insert(pool_.end(), qubits.begin(), qubits.end());
        return static_cast<EntryIndex>(entries_.size() - 1);
    }

    EntryIndex owner_of(Qubit qubit) const {
        const EntryIndex owner = owners_.get(qubit);
        if (owner == QubitOwners::kNone || !alive(owner)) return QubitOwners::kNone;
        return owner;
    }

    // The entry's qubits outside the gate become unowned; those inside it keep their value until the gate's
    // own entry takes them.
    void release(EntryIndex index, std::span<const Qubit> gate) {
        for (Qubit qubit : qubits_of(index)) {
            if (!contains(gate, qubit)) owners_.set(qubit, QubitOwners::kNone);
        }
    }

    std::vector<Entry> entries_;
    std::vector<Qubit> pool_;
    QubitOwners owners_;
};

/// The walk to the limit (step 2 of the file comment) over `count` candidates already in order, each read by
/// `candidate_at(k)` (anything with `index` and `qubits`) only when the walk reaches it: appends to `accepted`
/// the indices taken. `takes_part(candidate)` and `exceeds_limit(count)` are asked as the walk goes.
template <class CandidateAt, class TakesPart, class ExceedsLimit>
void walk_to_limit(std::size_t count, CandidateAt&& candidate_at, std::span<const Qubit> gate, TakesPart&& takes_part,
                   ExceedsLimit&& exceeds_limit, std::vector<EntryIndex>& accepted) {
    std::size_t total = gate.size();
    for (std::size_t k = 0; k < count; ++k) {
        decltype(auto) candidate = candidate_at(k);
        if (!takes_part(candidate)) continue;
        total += count_outside(candidate.qubits, gate);
        if (exceeds_limit(total)) break;
        accepted.push_back(candidate.index);
    }
}

/// What greedy_merge asks of a policy and a path, in the order of the file comment. Gates are numbered from 0 to
/// `gate_count() - 1`; an entry's index is the one the working list gives it.
///
///   std::size_t gate_count();
///   std::span<const Qubit> gate_qubits(std::size_t gate);        // read once per gate; valid while it is handled
///   bool exceeds_limit(std::size_t count);                      // count > qbit_limit, read at each use
///   bool gate_takes_part(std::size_t gate, std::span<const Qubit> qubits);
///   void add_unfused(std::size_t gate, EntryIndex entry);        // the gate becomes entry `entry` (its qubits,
///                                                               // as given by gate_qubits, are no longer read)
///   void order(std::vector<OwnerCandidate>& candidates, std::size_t gate, std::span<const Qubit> qubits);
///   bool entry_takes_part(const OwnerCandidate& candidate);
///   /// Forms the group of `gate` and the entries `chosen` (highest index first); it becomes entry `entry`.
///   /// Returns the group's qubits, valid until the next call.
///   std::span<const Qubit> fuse(std::span<const EntryIndex> chosen, std::size_t gate, std::span<const Qubit> qubits,
///                               EntryIndex entry);
///
/// Whatever an operation throws leaves the pass at once; the working list is then discarded.
template <class Ops>
void greedy_merge(Ops& ops, GreedyWorkingList& list) {
    std::vector<OwnerCandidate> candidates;
    std::vector<EntryIndex> chosen;
    const std::size_t count = ops.gate_count();
    for (std::size_t gate = 0; gate < count; ++gate) {
        const std::span<const Qubit> qubits = ops.gate_qubits(gate);
        if (ops.exceeds_limit(qubits.size()) || !ops.gate_takes_part(gate, qubits)) {
            // The list copies the qubits first: the Ops may hand the gate itself over to the entry.
            ops.add_unfused(gate, list.add_unfused(qubits));
            continue;
        }
        list.gather(qubits, candidates);
        ops.order(candidates, gate, qubits);
        chosen.clear();
        walk_to_limit(
            candidates.size(), [&](std::size_t k) -> const OwnerCandidate& { return candidates[k]; }, qubits,
            [&](const OwnerCandidate& candidate) { return ops.entry_takes_part(candidate); },
            [&](std::size_t total) { return ops.exceeds_limit(total); }, chosen);
        list.release_unchosen(qubits, chosen);
        std::sort(chosen.begin(), chosen.end(), std::greater<>());
        for (EntryIndex index : chosen) list.remove(index);
        const std::span<const Qubit> group = ops.fuse(chosen, gate, qubits, static_cast<EntryIndex>(list.size()));
        list.add_group(group);
    }
}

}  // namespace meldix::kernels
