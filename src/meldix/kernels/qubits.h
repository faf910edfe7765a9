#pragma once
// Set arithmetic on qubit lists, in the orders merges need. Lists are short (a gate's qubits), so linear
// scans beat hashing; every function is exact for any labels and any list length.

#include <cstddef>
#include <span>

#include "meldix/kernels/small_vector.h"
#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// A qubit list read from a gate: inline up to 4 qubits (the groups of the default limits), so that a record
/// stays small.
using QubitVector = SmallVector<Qubit, 4>;

/// Whether `qubit` occurs in `qubits`.
inline bool contains(std::span<const Qubit> qubits, Qubit qubit) {
    for (Qubit q : qubits) {
        if (q == qubit) return true;
    }
    return false;
}

/// True when no qubit occurs twice.
bool all_distinct(std::span<const Qubit> qubits);

/// Whether the two lists have at least one qubit in common.
bool shares_any(std::span<const Qubit> a, std::span<const Qubit> b);

/// How many entries of `entry` do not occur in `gate` (a repeated entry counts each time): the qubits that
/// merging `entry` adds to `gate`.
std::size_t count_outside(std::span<const Qubit> entry, std::span<const Qubit> gate);

/// Number of distinct qubits in `first` followed by `second`.
std::size_t distinct_count(std::span<const Qubit> first, std::span<const Qubit> second);

/// The union in the order merges use: `group` in its order, then the qubits of `gate` not in `group`, in
/// `gate`'s order.
QubitVector union_qubits(std::span<const Qubit> group, std::span<const Qubit> gate);

/// The union in the order diagonal merges use: the qubits of `group` not in `gate` (group order), then the qubits
/// of `gate` in `group` (gate order), then the qubits of `gate` not in `group` (gate order).
QubitVector union_old_shared_new(std::span<const Qubit> group, std::span<const Qubit> gate);

}  // namespace meldix::kernels
