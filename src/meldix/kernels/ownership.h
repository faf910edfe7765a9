#pragma once
// The ownership map of the greedy merge: for each qubit, the working-list entry that may still be extended
// on it. Qubits are any 64-bit labels; the common small non-negative ones are kept in a flat table, the
// others (negative or far apart) in a hash map, so neither dense nor small labels are assumed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "meldix/kernels/types.h"

namespace meldix::kernels {

class QubitOwners {
public:
    /// The value of an unowned qubit.
    static constexpr std::int64_t kNone = -1;

    /// The owner of `qubit`, or kNone.
    std::int64_t get(Qubit qubit) const {
        if (in_table(qubit)) {
            const auto slot = static_cast<std::size_t>(qubit);
            return slot < table_.size() ? table_[slot] : kNone;
        }
        const auto it = others_.find(qubit);
        return it == others_.end() ? kNone : it->second;
    }

    /// Makes `owner` (an index, or kNone) the owner of `qubit`.
    void set(Qubit qubit, std::int64_t owner) {
        if (in_table(qubit)) {
            const auto slot = static_cast<std::size_t>(qubit);
            if (slot >= table_.size()) {
                if (owner == kNone) return;
                table_.resize(std::max(slot + 1, table_.size() * 2), kNone);
            }
            table_[slot] = owner;
        } else if (owner == kNone) {
            others_.erase(qubit);
        } else {
            others_[qubit] = owner;
        }
    }

private:
    // Labels below this bound cost at most 8 bytes each in the flat table.
    static constexpr Qubit kTableLimit = Qubit{1} << 16;
    static bool in_table(Qubit qubit) { return qubit >= 0 && qubit < kTableLimit; }

    std::vector<std::int64_t> table_;
    std::unordered_map<Qubit, std::int64_t> others_;
};

}  // namespace meldix::kernels
