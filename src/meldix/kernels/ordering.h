#pragma once
// The orders in which the greedy policies offer an incoming gate's candidate owners, and the stable sort they
// share: candidates with equal keys keep the order in which they were gathered (first met along the gate's
// qubits), which is the tie-break of every priority.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "meldix/kernels/qubits.h"
#include "meldix/kernels/small_vector.h"

namespace meldix::kernels {

/// The priorities, by the names a policy is given.
enum class Priority : unsigned char {
    kSmallGroups,  ///< "small_groups": fewest qubits first
    kAddingCost,   ///< "adding_cost": fewest qubits outside the incoming gate first
    kRemote,       ///< "remote": fewest remote qubits first (only where a policy allows it)
};

/// A candidate's key under `priority`: its qubits `qubits`, the incoming gate's `gate`; `is_remote(qubit)` is
/// asked of each qubit, in order, only for kRemote.
template <class IsRemote>
std::size_t priority_key(Priority priority, std::span<const Qubit> qubits, std::span<const Qubit> gate,
                         IsRemote&& is_remote) {
    switch (priority) {
        case Priority::kSmallGroups:
            return qubits.size();
        case Priority::kAddingCost:
            return count_outside(qubits, gate);
        case Priority::kRemote:
            break;
    }
    std::size_t key = 0;
    for (Qubit qubit : qubits) key += is_remote(qubit) ? 1 : 0;
    return key;
}

/// Sorts `items` stably by `key(item)`. Every key is computed first, in order, and the sort then runs on them:
/// a key that runs code of its own (a membership test) never runs inside the sort. An insertion sort, since the
/// candidates of one gate are few.
template <class T, class Key>
void sort_by_key(std::vector<T>& items, Key&& key) {
    SmallVector<std::size_t, 8> keys;  // a few candidates, ordered for every gate: no allocation
    for (const T& item : items) keys.push_back(key(item));
    for (std::size_t i = 1; i < items.size(); ++i) {
        for (std::size_t j = i; j > 0 && keys[j] < keys[j - 1]; --j) {
            std::swap(keys[j], keys[j - 1]);
            std::swap(items[j], items[j - 1]);
        }
    }
}

}  // namespace meldix::kernels
