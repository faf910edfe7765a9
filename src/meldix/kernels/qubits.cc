/*
 * Implements the qubit-list set functions as linear scans over spans; only all_distinct on more
 * than 32 qubits sorts a copy instead. The functions that build lists keep the input order.
 */
#include "meldix/kernels/qubits.h"

#include <algorithm>
#include <vector>

namespace meldix::kernels {

bool all_distinct(std::span<const Qubit> qubits) {
    // Each qubit is checked against the ones before it, which needs no allocation; for {3, 1, 3},
    // at i = 2 the prefix {3, 1} holds 3, so the result is false.
    if (qubits.size() <= 32) {
        for (std::size_t i = 1; i < qubits.size(); ++i) {
            if (contains(qubits.first(i), qubits[i])) return false;
        }
        return true;
    }
    std::vector<Qubit> sorted(qubits.begin(), qubits.end());
    std::sort(sorted.begin(), sorted.end());
    // After sorting, equal labels sit next to each other, so any repeat shows up as an adjacent
    // pair.
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

bool shares_any(std::span<const Qubit> a, std::span<const Qubit> b) {
    for (Qubit q : a) {
        if (contains(b, q)) return true;
    }
    return false;
}

std::size_t count_outside(std::span<const Qubit> entry, std::span<const Qubit> gate) {
    std::size_t count = 0;
    // A repeated entry counts each time: entry {5, 5} against an empty gate gives 2.
    for (Qubit q : entry) count += contains(gate, q) ? 0 : 1;
    return count;
}

std::size_t distinct_count(std::span<const Qubit> first, std::span<const Qubit> second) {
    // Grown as needed rather than reserved for both parts: a count asked for every merge mostly fits inline.
    QubitVector seen;
    // seen keeps each qubit the first time it is met in either part, so its size is the distinct
    // count; {1, 2} then {2, 3} gives 3.
    for (std::span<const Qubit> part : {first, second}) {
        for (Qubit q : part) {
            if (!contains(seen, q)) seen.push_back(q);
        }
    }
    return seen.size();
}

QubitVector union_qubits(std::span<const Qubit> group, std::span<const Qubit> gate) {
    // Not reserved for both lists: merged groups mostly fit the inline storage, which a reservation would leave.
    QubitVector out(group.begin(), group.end());
    for (Qubit q : gate) {
        if (!contains(group, q)) out.push_back(q);
    }
    return out;
}

QubitVector union_old_shared_new(std::span<const Qubit> group, std::span<const Qubit> gate) {
    QubitVector out;
    // The three passes together push at most group.size() + gate.size() qubits, so one reservation
    // covers them.
    out.reserve(group.size() + gate.size());
    for (Qubit q : group) {
        if (!contains(gate, q)) out.push_back(q);
    }
    for (Qubit q : gate) {
        // With group {1, 2, 3} and gate {3, 4, 1}, the first pass gives {2}, this pass {3, 1} and
        // the last {4}, so the result is {2, 3, 1, 4}.
        if (contains(group, q)) out.push_back(q);
    }
    for (Qubit q : gate) {
        if (!contains(group, q)) out.push_back(q);
    }
    return out;
}

}  // namespace meldix::kernels
