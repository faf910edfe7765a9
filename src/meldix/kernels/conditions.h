#pragma once
// The decisions of the built-in groupers and greedy policies, each written once over small views, and called
// by the Python-visible objects (strategies/) and by the records (record_rules.h) alike: which gates a grouper
// admits, which gates and entries a greedy policy lets take part, which candidates it keeps and in what order,
// and the names of the priorities.
//
// A gate view has `qubits()`, `diagonal()`, `nbctrls()`, `controls()` and `targets()`; a listed view (a
// blacklist, remote or control-only qubits) has `given()` and `contains(qubit)`. Each rule asks its views in the
// order written below and stops at its first answer: the objects' views read Python fields when asked, so the
// order of the questions is the order of the attribute reads that Python code sees, and what the views throw
// propagates as it is.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "meldix/kernels/ordering.h"
#include "meldix/kernels/qubits.h"
#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// The loop a built-in policy runs, as its class declares it (`kPass`).
enum class PolicyPass : std::uint8_t {
    kGreedyMerge,    ///< greedy_merge.h
    kLinearRuns,     ///< linear_runs.h
    kNeighbourPass,  ///< neighbour_scan.h
};

/// Which gates and entries a greedy policy lets take part in merging (`_can_gate_be_merged`), as its class
/// declares it (`kCondition`).
enum class MergeCondition : std::uint8_t {
    kAny,      ///< every one (GreedyPolicy)
    kFenced,   ///< none of its qubits listed (FencedGreedyPolicy)
    kPhase,    ///< phase_candidate (PhasePolicy)
    kGuarded,  ///< control_candidate (GuardedPolicy)
};

/// The admission rule of a grouper a greedy policy opens, as the grouper class declares it (`kKind`).
enum class GrouperKind : std::uint8_t {
    kBundler,   ///< BasicBundler
    kFenced,    ///< _PartialBasicBundler: fenced_admits
    kDiagonal,  ///< DiagonalGrouper: diagonal_admits
    kControl,   ///< ControlGrouper: control_admits
};

/// The listed view of a policy without a qubit-set option: never asked.
struct Unlisted {
    bool given() const { return false; }
    bool contains(Qubit) const { return false; }
};

/// Whether any of `qubits`, asked in order, is in `listed`; stops at the first.
template <class Listed, class Qubits>
bool contains_any(const Listed& listed, const Qubits& qubits) {
    for (Qubit qubit : qubits) {
        if (listed.contains(qubit)) return true;
    }
    return false;
}

// --- Gates -----------------------------------------------------------------------------------------------------

/// The fenced test: none of the gate's qubits (controls included) is on the blacklist.
template <class Gate, class Listed>
bool fenced_candidate(const Gate& gate, const Listed& blacklist) {
    return !contains_any(blacklist, gate.qubits());
}

/// The phase test: the gate is stored as a diagonal and, when remote qubits are given, touches one of them.
template <class Gate, class Listed>
bool phase_candidate(const Gate& gate, const Listed& remote) {
    if (!gate.diagonal()) return false;
    return !remote.given() || contains_any(remote, gate.qubits());
}

/// The guarded test: the gate has a control and none of its targets is control-only. `targets()` fails, as the
/// objects' split does, for control counts that do not fit the qubits.
template <class Gate, class Listed>
bool control_candidate(const Gate& gate, const Listed& control_only) {
    if (gate.nbctrls() < 1) return false;
    const auto targets = gate.targets();
    return !contains_any(control_only, targets);
}

/// `_can_gate_be_merged(gate)` of the policy whose condition is C; `listed` is its qubit-set option.
template <MergeCondition C, class Gate, class Listed>
bool can_merge(const Gate& gate, const Listed& listed) {
    if constexpr (C == MergeCondition::kFenced) {
        return fenced_candidate(gate, listed);
    } else if constexpr (C == MergeCondition::kPhase) {
        return phase_candidate(gate, listed);
    } else if constexpr (C == MergeCondition::kGuarded) {
        return control_candidate(gate, listed);
    } else {
        return true;
    }
}

// --- Groupers' admission (`can_group`) ---------------------------------------------------------------------------

/// The basic bundler's: the group is empty or shares a qubit with the gate, and `exceeds(count)` is false for the
/// number of distinct qubits they span together. `exceeds` is asked last, and only when the qubits are shared.
template <class Exceeds>
bool bundler_admits(std::span<const Qubit> group, std::span<const Qubit> gate, Exceeds&& exceeds) {
    if (!group.empty() && !shares_any(group, gate)) return false;
    return !exceeds(distinct_count(group, gate));
}

/// `_PartialBasicBundler`'s: the fenced test, then `bundler()` (the bundler's own rule).
template <class Gate, class Listed, class Bundler>
bool fenced_admits(const Gate& gate, const Listed& blacklist, Bundler&& bundler) {
    return fenced_candidate(gate, blacklist) && bundler();
}

/// The diagonal grouper's: the phase test, then `bundler()`.
template <class Gate, class Listed, class Bundler>
bool diagonal_admits(const Gate& gate, const Listed& remote, Bundler&& bundler) {
    return phase_candidate(gate, remote) && bundler();
}

/// The control grouper's: the guarded test; then, when the group holds a gate (`group.empty()` asked only now),
/// the very same control qubits, the group's asked before the gate's; then `bundler()`.
template <class Gate, class Group, class Listed, class Bundler>
bool control_admits(const Gate& gate, const Group& group, const Listed& control_only, Bundler&& bundler) {
    if (!control_candidate(gate, control_only)) return false;
    if (!group.empty()) {
        const auto group_controls = group.controls();
        if (!std::ranges::equal(group_controls, gate.controls())) return false;
    }
    return bundler();
}

// --- Candidates (`_get_owners_to_merge`) --------------------------------------------------------------------------
// A candidate is anything with the qubits it held when gathered (`qubits`): kernels' OwnerCandidate, or the
// objects' own.

/// The fenced policy's filter: drops the candidates holding a listed qubit, each asked in order.
template <class T, class Listed>
void drop_fenced(std::vector<T>& candidates, const Listed& blacklist) {
    std::erase_if(candidates, [&](const T& candidate) { return contains_any(blacklist, candidate.qubits); });
}

/// The guarded policy's filter: keeps the candidates whose controls are exactly the gate's, asking for each the
/// candidate's controls (`entry(candidate).controls()`), then the gate's. Owners share no qubit, so at most one
/// candidate has the gate's controls.
template <class T, class Gate, class EntryOf>
void keep_same_controls(std::vector<T>& candidates, const Gate& gate, EntryOf&& entry) {
    std::erase_if(candidates, [&](const T& candidate) {
        const auto candidate_controls = entry(candidate).controls();
        return !std::ranges::equal(candidate_controls, gate.controls());
    });
}

/// Sorts the candidates, stably, by the key of `priority` (ordering.h). With one candidate or none, nothing is
/// ordered unless the priority is remote: its count asks `is_remote`, which may fail, of every candidate's qubits.
template <class T, class IsRemote>
void order_by_priority(std::vector<T>& candidates, Priority priority, std::span<const Qubit> gate,
                       IsRemote&& is_remote) {
    if (candidates.size() <= 1 && priority != Priority::kRemote) return;
    sort_by_key(candidates,
                [&](const T& candidate) { return priority_key(priority, candidate.qubits, gate, is_remote); });
}

// --- Priority names -------------------------------------------------------------------------------------------

/// The names a priority is given, in the order a value is compared with them. "remote" is the phase policy's only.
inline constexpr std::array<std::pair<std::string_view, Priority>, 3> kPriorityNames{{
    {"small_groups", Priority::kSmallGroups},
    {"adding_cost", Priority::kAddingCost},
    {"remote", Priority::kRemote},
}};

/// The priority whose name `equals(name, k)` accepts (k its place in kPriorityNames), asking the names in
/// table order and stopping at the first accepted; "remote" is asked only `with_remote`. None when none is.
template <class Equals>
std::optional<Priority> priority_named(bool with_remote, Equals&& equals) {
    for (std::size_t k = 0; k < kPriorityNames.size(); ++k) {
        const auto& [name, priority] = kPriorityNames[k];
        if (priority == Priority::kRemote && !with_remote) continue;
        if (equals(name, k)) return priority;
    }
    return std::nullopt;
}

/// The name of `priority`.
constexpr std::string_view priority_name(Priority priority) {
    for (const auto& [name, named] : kPriorityNames) {
        if (named == priority) return name;
    }
    return {};
}

}  // namespace meldix::kernels
