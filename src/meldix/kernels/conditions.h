#pragma once
// The decisions of the built-in groupers and greedy policies, each written once over small views, and called
// by the Python-visible objects (strategies/) and by the records (record_rules.h) alike: which gates and entries a
// greedy policy lets take part, which owners a gate may join and in what order, which gates a grouper admits, and
// the names of the priorities. Each rule is a type that the policy and grouper classes name (`Rules`, `Admission`),
// so both paths compose them from one declaration.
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

/// The listed view of a policy or grouper without a qubit-set option: never asked.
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

// --- Merge rules: which gates take part, and which owners a gate may join -------------------------------------
// A merge rule is a type a greedy policy names as its `Rules` and a grouper as the rule of its `Admission`:
//   takes_part(gate, listed)        whether a gate or entry takes part in merging at all (`_can_gate_be_merged`)
//   joins(gate, group)              whether it may join that group, beside the bundler's own rule
//   keep_candidates(candidates, gate, entry_of, listed)
//                                   the candidates (owners of the gate's qubits) it may join, before they are
//                                   ordered; `entry_of` gives a candidate's entry as a gate view
//   kAsksListAlways                 whether the rule asks its qubit set about every gate, so that without a set in
//                                   force the first gate fails
// `listed` is the qubit-set option the rule tests against (a blacklist, remote or control-only qubits).

/// Every gate and entry takes part; any candidate may be joined.
struct AllGates {
    static constexpr bool kAsksListAlways = false;
    template <class Gate, class Listed>
    static bool takes_part(const Gate&, const Listed&) {
        return true;
    }
    template <class Gate, class Group>
    static bool joins(const Gate&, const Group&) {
        return true;
    }
    template <class T, class Gate, class EntryOf, class Listed>
    static void keep_candidates(std::vector<T>&, const Gate&, EntryOf&&, const Listed&) {}
};

/// A gate takes part when none of its qubits (controls included) is listed, and a candidate holding a listed qubit
/// is never joined: the list fences its qubits off.
struct GatesOffTheList : AllGates {
    static constexpr bool kAsksListAlways = true;
    template <class Gate, class Listed>
    static bool takes_part(const Gate& gate, const Listed& listed) {
        return !contains_any(listed, gate.qubits());
    }
    /// Drops the candidates holding a listed qubit, each asked in order.
    template <class T, class Gate, class EntryOf, class Listed>
    static void keep_candidates(std::vector<T>& candidates, const Gate&, EntryOf&&, const Listed& listed) {
        std::erase_if(candidates, [&](const T& candidate) { return contains_any(listed, candidate.qubits); });
    }
};

/// A gate takes part when it is stored as a diagonal and, when qubits are listed, touches one of them.
struct DiagonalGates : AllGates {
    template <class Gate, class Listed>
    static bool takes_part(const Gate& gate, const Listed& listed) {
        if (!gate.diagonal()) return false;
        return !listed.given() || contains_any(listed, gate.qubits());
    }
};

/// A gate takes part when it has a control and none of its targets is listed, and joins only a group or candidate of
/// its very control qubits. `targets()` fails, as the objects' split does, for control counts that do not fit the qubits.
struct ControlledGates : AllGates {
    static constexpr bool kAsksListAlways = true;
    template <class Gate, class Listed>
    static bool takes_part(const Gate& gate, const Listed& listed) {
        if (gate.nbctrls() < 1) return false;
        const auto targets = gate.targets();
        return !contains_any(listed, targets);
    }
    /// A group that holds a gate (`group.empty()` asked first) has the gate's controls, the group's asked first.
    template <class Gate, class Group>
    static bool joins(const Gate& gate, const Group& group) {
        if (group.empty()) return true;
        const auto group_controls = group.controls();
        return std::ranges::equal(group_controls, gate.controls());
    }
    /// Keeps the candidates whose controls are exactly the gate's, asking for each the candidate's controls, then
    /// the gate's. Candidates share no qubit, so at most one has the gate's controls.
    template <class T, class Gate, class EntryOf, class Listed>
    static void keep_candidates(std::vector<T>& candidates, const Gate& gate, EntryOf&& entry_of, const Listed&) {
        std::erase_if(candidates, [&](const T& candidate) {
            const auto candidate_controls = entry_of(candidate).controls();
            return !std::ranges::equal(candidate_controls, gate.controls());
        });
    }
};

// --- Groupers' admission (`can_group`) ---------------------------------------------------------------------------

/// The basic bundler's: the group is empty or shares a qubit with the gate, and `exceeds(count)` is false for the
/// number of distinct qubits they span together. `exceeds` is asked last, and only when the qubits are shared.
/// `count(group, gate)` counts those qubits: distinct_count for any lists, or a cheaper count where each list is known
/// to hold distinct qubits.
template <class Exceeds, class Count = decltype(&distinct_count)>
bool bundler_admits(std::span<const Qubit> group, std::span<const Qubit> gate, Exceeds&& exceeds,
                    Count&& count = distinct_count) {
    if (!group.empty() && !shares_any(group, gate)) return false;
    return !exceeds(count(group, gate));
}

/// A grouper's admission, as the grouper class declares it (`Admission`): the gate must take part by `Rule` against
/// the grouper's own list, join the group by `Rule`, and then pass `bundler()`, the basic bundler's rule. `Merge`
/// names how a group of records absorbs the gate (gate_record.h), for the records' twin of the grouper.
template <class Rule, class MergeKind>
struct Admission {
    using Merge = MergeKind;
    template <class Gate, class Group, class Listed, class Bundler>
    static bool admits(const Gate& gate, const Group& group, const Listed& listed, Bundler&& bundler) {
        return Rule::takes_part(gate, listed) && Rule::joins(gate, group) && bundler();
    }
};

// --- Ordering the candidates (`_get_owners_to_merge`) -----------------------------------------------------------
// A candidate, an owner of the gate's qubits offered to it, is anything with the qubits it held when gathered
// (`qubits`): kernels' OwnerCandidate, or the objects' own.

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

/// The names a priority is given, in the order a value is compared with them. "remote" is named only where a policy allows it.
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
