#pragma once
// The rules of the built-in groupers and policies on gate records (gate_record.h): which gates a grouper admits
// and how it absorbs them, which gates and entries a greedy policy lets take part, and the order in which it
// offers candidate owners. They are the rules of the grouper and policy objects, read once per pass from their
// options: a pass on records runs no Python code, so no option can change in between. The decisions themselves
// are conditions.h's, which the objects call too; the merges are gate_record.h's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "meldix/kernels/conditions.h"
#include "meldix/kernels/embed.h"
#include "meldix/kernels/gate_record.h"
#include "meldix/kernels/greedy_merge.h"
#include "meldix/kernels/ordering.h"
#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// A set of qubits given as an option (a blacklist, remote qubits, control-only qubits), or none at all: the
/// listed view of conditions.h on records.
class QubitSet {
public:
    QubitSet() = default;  ///< none: asking it anything is an error (Python's `in None`)
    explicit QubitSet(std::vector<Qubit> qubits) : qubits_(std::move(qubits)), given_(true) {}
    bool given() const { return given_; }
    /// Whether `qubit` is in the set; TypeError (RecordError) for none, as Python's `in None`.
    bool contains(Qubit qubit) const;

private:
    std::vector<Qubit> qubits_;
    bool given_ = false;
};

/// A record as the gate view of conditions.h.
class RecordView {
public:
    explicit RecordView(const GateRecord& record) : record_(record) {}
    std::span<const Qubit> qubits() const { return record_.qubits; }
    bool diagonal() const { return record_.diagonal; }
    std::int64_t nbctrls() const { return record_.nbctrls(); }
    bool empty() const { return record_.qubits.empty(); }
    std::span<const Qubit> controls() const { return record_.controls(); }
    std::span<const Qubit> targets() const { return record_.targets(); }

private:
    const GateRecord& record_;
};

/// Whether `count` qubits are more than the limit `limit` (a limit below 0: every count is).
inline bool exceeds_limit(std::int64_t limit, std::size_t count) {
    return limit < 0 || count > static_cast<std::uint64_t>(limit);
}

/// A grouper's settings, fixed when it is opened.
struct GrouperRules {
    GrouperKind kind = GrouperKind::kBundler;
    std::int64_t limit = 4;  ///< `_limit`
    QubitSet listed;         ///< blacklist, remote qubits or control-only qubits, by kind

    /// A new empty group of this kind.
    GateRecord open() const { return empty_group(kind == GrouperKind::kDiagonal); }
    /// `can_group(gate)` on the group: the rule of conditions.h for the kind.
    bool admits(const GateRecord& group, const GateRecord& gate) const;
    /// `group(gate, left)` on the group.
    void absorb(GateRecord& group, const GateRecord& gate, Side side) const;
};

/// A greedy policy's rules, as its hooks apply them.
struct GreedyRules {
    MergeCondition condition = MergeCondition::kAny;
    std::int64_t limit = 4;                     ///< `qbit_limit`
    Priority priority = Priority::kAddingCost;  ///< the priority read, or the policy's fixed one
    GrouperRules grouper;                       ///< what `_grouper_init` opens

    /// `_can_gate_be_merged(gate)`.
    bool can_merge(const GateRecord& gate) const;
    /// `_get_owners_to_merge` before the walk: the candidates kept, in the order tried.
    void order(std::vector<OwnerCandidate>& candidates, std::span<const GateRecord> entries,
               const GateRecord& gate) const;
};

/// The greedy merge of a chunk of records under `rules`: greedy_merge's Ops (greedy_merge.h) on records.
/// RecordError for anything the objects would report as an error.
std::vector<GateRecord> greedy_merge_records(std::vector<GateRecord> chunk, const GreedyRules& rules);

/// The linear policy's pass (linear_runs.h) on records, each run's group a basic bundler with the limit `limit`.
std::vector<GateRecord> linear_runs_records(std::vector<GateRecord> chunk, std::int64_t limit);

/// The neighbour policy's pass (neighbour_scan.h) on records: every gate of exactly `target` qubits seeds an
/// adjacent group (open_qubits.h) that absorbs the neighbours it admits.
std::vector<GateRecord> neighbour_pass_records(std::vector<GateRecord> chunk, std::int64_t target);

}  // namespace meldix::kernels
