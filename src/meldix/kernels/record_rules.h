#pragma once
// The built-in policies' passes on gate records (gate_record.h). A greedy pass takes the rule types a policy class
// names (conditions.h: its merge rule, and its groups' admission with their merge), so that the records compose a
// policy from the very declaration its objects follow; its options are read once per pass: a pass on records runs
// no Python code, so no option can change in between. The decisions are conditions.h's, which the objects call
// too; the merges are gate_record.h's.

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

/// A greedy policy's options, read once per pass: its limit, its priority, and its qubit set, which the groups it
/// opens share (`_grouper_init` hands both over).
struct GreedyOptions {
    std::int64_t limit = 4;                     ///< `qbit_limit`
    Priority priority = Priority::kAddingCost;  ///< the priority read, or the policy's fixed one
    QubitSet listed;                            ///< blacklist, remote qubits or control-only qubits
};

/// The bundler's admission on records, whose qubit lists hold distinct qubits: the union counts the group's and the
/// gate's outside it.
inline bool bundler_admits_record(const GateRecord& group, std::span<const Qubit> gate, std::int64_t limit) {
    return bundler_admits(
        group.qubits, gate, [limit](std::size_t count) { return exceeds_limit(limit, count); },
        [](std::span<const Qubit> own, std::span<const Qubit> theirs) {
            return own.size() + count_outside(theirs, own);
        });
}

/// `can_group(gate)` of a group of records that a grouper of `Admission` opened with `limit` and `listed`.
template <class Admission>
bool record_admits(const GateRecord& group, const GateRecord& gate, std::int64_t limit, const QubitSet& listed) {
    return Admission::admits(RecordView(gate), RecordView(group), listed,
                             [&] { return bundler_admits_record(group, gate.qubits, limit); });
}

/// `_get_owners_to_merge` of a policy of merge rule `Rules` before its walk: the candidates of `gate` (entries of
/// `entries`) it keeps, in the order it tries them.
template <class Rules>
void record_order(std::vector<OwnerCandidate>& candidates, std::span<const GateRecord> entries,
                  const GateRecord& gate, const GreedyOptions& options) {
    Rules::keep_candidates(
        candidates, RecordView(gate),
        [&](const OwnerCandidate& candidate) { return RecordView(entries[static_cast<std::size_t>(candidate.index)]); },
        options.listed);
    order_by_priority(candidates, options.priority, gate.qubits,
                      [&](Qubit qubit) { return options.listed.contains(qubit); });
}

/// The greedy merge's Ops (greedy_merge.h) on records, for a policy of merge rule `Rules` whose groups admit by
/// `Admission` (conditions.h). Entries live in the chunk's own vector: the list never has more entries than gates
/// handled, so entry `e` takes the place of a gate already handled (or of the gate being handled, once it is
/// absorbed), and the gates still to come stay where they are.
template <class Rules, class Admission>
class GreedyRecordOps {
public:
    GreedyRecordOps(std::vector<GateRecord> chunk, const GreedyOptions& options)
        : records_(std::move(chunk)), options_(options) {}

    std::size_t gate_count() const { return records_.size(); }
    std::span<const Qubit> gate_qubits(std::size_t gate) const { return records_[gate].qubits; }
    bool exceeds_limit(std::size_t count) const { return kernels::exceeds_limit(options_.limit, count); }
    bool gate_takes_part(std::size_t gate, std::span<const Qubit>) const { return takes_part(records_[gate]); }
    void add_unfused(std::size_t gate, EntryIndex entry) { place(entry, std::move(records_[gate])); }
    /// `_get_owners_to_merge` before the walk: the candidates kept, in the order tried.
    void order(std::vector<OwnerCandidate>& candidates, std::size_t gate, std::span<const Qubit>) const {
        record_order<Rules>(candidates, records_, records_[gate], options_);
    }
    bool entry_takes_part(const OwnerCandidate& candidate) const {
        return takes_part(records_[static_cast<std::size_t>(candidate.index)]);
    }
    std::span<const Qubit> fuse(std::span<const EntryIndex> chosen, std::size_t gate, std::span<const Qubit>,
                                EntryIndex entry) {
        // The absorb sequence of the objects' fuse (form_group in strategies/greedy_policy_base.cc), its twin.
        // The lowest chosen entry, merged out of the list already, becomes the group.
        GateRecord group = chosen.empty() ? empty_group(Admission::Merge::kDiagonalGroup)
                                          : std::move(records_[static_cast<std::size_t>(chosen.back())]);
        const auto take = [&](GateRecord& record, Side side) {
            if (!record_admits<Admission>(group, record, options_.limit, options_.listed)) {
                throw RecordError(ErrorType::kRuntimeError, kCannotGroup);
            }
            Admission::Merge::absorb(group, record, side);
            // Absorbed: its matrix goes back to the allocator now, for the next product to reuse. The rest is left
            // to the compaction, which drops the record.
            record.stored = StoredMatrix();
        };
        take(records_[gate], Side::kLeft);
        for (std::size_t k = 0; k + 1 < chosen.size(); ++k) {
            take(records_[static_cast<std::size_t>(chosen[k])], Side::kRight);
        }
        place(entry, std::move(group));
        return records_[static_cast<std::size_t>(entry)].qubits;
    }

    /// The live entries, in order, in the chunk's vector.
    std::vector<GateRecord> entries(const GreedyWorkingList& list) {
        std::size_t live = 0;
        for (std::size_t index = 0; index < entries_; ++index) {
            if (!list.alive(static_cast<EntryIndex>(index))) continue;
            if (live != index) records_[live] = std::move(records_[index]);
            ++live;
        }
        records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(live), records_.end());
        return std::move(records_);
    }

private:
    /// `_can_gate_be_merged(gate)`.
    bool takes_part(const GateRecord& record) const { return Rules::takes_part(RecordView(record), options_.listed); }

    // Entry `entry` (the next one) takes its place, which no live entry and no gate still to come holds.
    void place(EntryIndex entry, GateRecord record) {
        const auto index = static_cast<std::size_t>(entry);
        records_[index] = std::move(record);
        entries_ = index + 1;
    }

    std::vector<GateRecord> records_;  ///< entries_ entries, then gates (those not handled yet still to come)
    std::size_t entries_ = 0;
    const GreedyOptions& options_;
};

/// The greedy merge of a chunk of records by a policy of merge rule `Rules` whose groups admit by `Admission`.
/// RecordError for anything the objects would report as an error.
template <class Rules, class Admission>
std::vector<GateRecord> greedy_merge_records(std::vector<GateRecord> chunk, const GreedyOptions& options) {
    GreedyRecordOps<Rules, Admission> ops(std::move(chunk), options);
    GreedyWorkingList list(ops.gate_count());
    greedy_merge(ops, list);
    return ops.entries(list);
}

/// The linear policy's pass (linear_runs.h) on records, each run's group a basic bundler with the limit `limit`.
std::vector<GateRecord> linear_runs_records(std::vector<GateRecord> chunk, std::int64_t limit);

/// The neighbour policy's pass (neighbour_scan.h) on records: every gate of exactly `target` qubits seeds an
/// adjacent group (open_qubits.h) that absorbs the neighbours it admits.
std::vector<GateRecord> neighbour_pass_records(std::vector<GateRecord> chunk, std::int64_t target);

}  // namespace meldix::kernels
