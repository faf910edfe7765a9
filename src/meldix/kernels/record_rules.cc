#include "meldix/kernels/record_rules.h"

#include <algorithm>

#include "meldix/kernels/gap_buffer.h"
#include "meldix/kernels/linear_runs.h"
#include "meldix/kernels/neighbour_scan.h"
#include "meldix/kernels/open_qubits.h"
#include "meldix/kernels/qubits.h"

namespace meldix::kernels {

namespace {

// The bundler's admission on records.
bool bundler_admits_record(const GateRecord& group, std::span<const Qubit> gate, std::int64_t limit) {
    return bundler_admits(group.qubits, gate, [limit](std::size_t count) { return exceeds_limit(limit, count); });
}

// The greedy merge's Ops on records. Entries live in the chunk's own vector: the list never has more entries than
// gates handled, so entry `e` takes the place of a gate already handled (or of the gate being handled, once it is
// absorbed), and the gates still to come stay where they are.
class GreedyRecordOps {
public:
    GreedyRecordOps(std::vector<GateRecord> chunk, const GreedyRules& rules) : records_(std::move(chunk)), rules_(rules) {}

    std::size_t gate_count() const { return records_.size(); }
    std::span<const Qubit> gate_qubits(std::size_t gate) const { return records_[gate].qubits; }
    bool exceeds_limit(std::size_t count) const { return kernels::exceeds_limit(rules_.limit, count); }
    bool can_merge_gate(std::size_t gate, std::span<const Qubit>) const { return rules_.can_merge(records_[gate]); }
    void add_unfused(std::size_t gate, EntryIndex entry) { place(entry, std::move(records_[gate])); }
    void order(std::vector<OwnerCandidate>& candidates, std::size_t gate, std::span<const Qubit>) const {
        rules_.order(candidates, std::span<const GateRecord>(records_).first(entries_), records_[gate]);
    }
    bool can_merge_entry(const OwnerCandidate& candidate) const {
        return rules_.can_merge(records_[static_cast<std::size_t>(candidate.index)]);
    }
    std::span<const Qubit> fuse(std::span<const EntryIndex> chosen, std::size_t gate, std::span<const Qubit>,
                                EntryIndex entry) {
        const GrouperRules& grouper = rules_.grouper;
        // The absorb sequence of the objects' fuse (form_group in strategies/greedy_policy_base.cc), its twin.
        // The lowest chosen entry, merged out of the list already, becomes the group.
        GateRecord group =
            chosen.empty() ? grouper.open() : std::move(records_[static_cast<std::size_t>(chosen.back())]);
        const auto take = [&](GateRecord& record, Side side) {
            if (!grouper.admits(group, record)) throw RecordError(ErrorType::kRuntimeError, kCannotGroup);
            grouper.absorb(group, record, side);
            // Absorbed: its matrix goes back to the allocator now, for the next product to reuse.
            record = GateRecord();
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
    // Entry `entry` (the next one) takes its place, which no live entry and no gate still to come holds.
    void place(EntryIndex entry, GateRecord record) {
        const auto index = static_cast<std::size_t>(entry);
        records_[index] = std::move(record);
        entries_ = index + 1;
    }

    std::vector<GateRecord> records_;  ///< entries_ entries, then gates (those not handled yet still to come)
    std::size_t entries_ = 0;
    const GreedyRules& rules_;
};

// The sequence operations of the simple policies' loops on records. A gate is a pointer into the sequence, which
// the loops never use after an edit.
class SequenceRecordOps {
public:
    using Gate = GateRecord*;

    explicit SequenceRecordOps(std::vector<GateRecord> chunk) : records_(std::move(chunk)) {}

    std::int64_t size() const { return records_.size(); }
    GateRecord* gate(std::int64_t position) { return &records_.at(position); }
    void remove(std::int64_t first, std::int64_t last) { records_.remove(first, last); }
    void remove(std::int64_t position) { records_.remove(position); }
    std::vector<GateRecord> take() { return records_.take(); }

protected:
    GapBuffer<GateRecord> records_;
};

class LinearRecordOps : public SequenceRecordOps {
public:
    using Grouper = GateRecord;

    LinearRecordOps(std::vector<GateRecord> chunk, std::int64_t limit)
        : SequenceRecordOps(std::move(chunk)), limit_(limit) {}

    GateRecord new_grouper() const { return empty_group(false); }
    bool can_group(const GateRecord& group, GateRecord* gate) const {
        return bundler_admits_record(group, gate->qubits, limit_);
    }
    void group(GateRecord& group, GateRecord* gate, bool left) const {
        bundler_absorb(group, *gate, left ? Side::kLeft : Side::kRight);
    }
    void replace(std::int64_t position, GateRecord& group) { records_.replace(position, std::move(group)); }

private:
    std::int64_t limit_;
};

// An adjacent group: the bundler that adopted the seed, and its open qubits.
struct AdjacentGroup {
    GateRecord group;
    OpenQubits open;
};

class NeighbourRecordOps : public SequenceRecordOps {
public:
    using Grouper = AdjacentGroup;

    NeighbourRecordOps(std::vector<GateRecord> chunk, std::int64_t target)
        : SequenceRecordOps(std::move(chunk)), target_(target) {}

    bool is_seed(GateRecord* gate) const {
        return target_ >= 0 && gate->qubits.size() == static_cast<std::uint64_t>(target_);
    }
    AdjacentGroup new_grouper(GateRecord* seed) const {
        AdjacentGroup grouper{empty_group(false), OpenQubits(seed->qubits)};
        bundler_absorb(grouper.group, *seed, Side::kLeft);
        return grouper;
    }
    bool has_remaining(const AdjacentGroup& grouper) const { return grouper.open.any(); }
    bool can_group(AdjacentGroup& grouper, GateRecord* gate) const { return grouper.open.admits(gate->qubits); }
    void group(AdjacentGroup& grouper, GateRecord* gate, bool left) const {
        bundler_absorb(grouper.group, *gate, left ? Side::kLeft : Side::kRight);
    }
    void scan(AdjacentGroup& grouper, std::int64_t seed, bool forward, std::vector<std::int64_t>& absorbed) {
        neighbour_scan(*this, grouper, seed, forward, absorbed);
    }
    void reset(AdjacentGroup& grouper) const { grouper.open.reset(grouper.group.qubits); }
    void replace(std::int64_t position, AdjacentGroup& grouper) {
        records_.replace(position, std::move(grouper.group));
    }

private:
    std::int64_t target_;
};

}  // namespace

std::vector<GateRecord> linear_runs_records(std::vector<GateRecord> chunk, std::int64_t limit) {
    LinearRecordOps ops(std::move(chunk), limit);
    linear_runs(ops);
    return ops.take();
}

std::vector<GateRecord> neighbour_pass_records(std::vector<GateRecord> chunk, std::int64_t target) {
    NeighbourRecordOps ops(std::move(chunk), target);
    neighbour_pass(ops);
    return ops.take();
}

bool QubitSet::contains(Qubit qubit) const {
    if (!given_) throw RecordError(ErrorType::kTypeError, "argument of type 'NoneType' is not iterable");
    return std::find(qubits_.begin(), qubits_.end(), qubit) != qubits_.end();
}

bool GrouperRules::admits(const GateRecord& group, const GateRecord& gate) const {
    const RecordView view(gate);
    const auto bundler = [&] { return bundler_admits_record(group, gate.qubits, limit); };
    switch (kind) {
        case GrouperKind::kBundler:
            return bundler();
        case GrouperKind::kFenced:
            return fenced_admits(view, listed, bundler);
        case GrouperKind::kDiagonal:
            return diagonal_admits(view, listed, bundler);
        case GrouperKind::kControl:
            return control_admits(view, RecordView(group), listed, bundler);
    }
    return false;
}

void GrouperRules::absorb(GateRecord& group, const GateRecord& gate, Side side) const {
    switch (kind) {
        case GrouperKind::kBundler:
        case GrouperKind::kFenced:
            bundler_absorb(group, gate, side);
            return;
        case GrouperKind::kDiagonal:
            diagonal_absorb(group, gate);
            return;
        case GrouperKind::kControl:
            control_absorb(group, gate, side);
            return;
    }
}

bool GreedyRules::can_merge(const GateRecord& gate) const {
    const RecordView view(gate);
    switch (condition) {
        case MergeCondition::kAny:
            return kernels::can_merge<MergeCondition::kAny>(view, grouper.listed);
        case MergeCondition::kFenced:
            return kernels::can_merge<MergeCondition::kFenced>(view, grouper.listed);
        case MergeCondition::kPhase:
            return kernels::can_merge<MergeCondition::kPhase>(view, grouper.listed);
        case MergeCondition::kGuarded:
            return kernels::can_merge<MergeCondition::kGuarded>(view, grouper.listed);
    }
    return false;
}

void GreedyRules::order(std::vector<OwnerCandidate>& candidates, std::span<const GateRecord> entries,
                        const GateRecord& gate) const {
    if (condition == MergeCondition::kFenced) {
        drop_fenced(candidates, grouper.listed);
    } else if (condition == MergeCondition::kGuarded) {
        keep_same_controls(candidates, RecordView(gate), [&](const OwnerCandidate& candidate) {
            return RecordView(entries[static_cast<std::size_t>(candidate.index)]);
        });
    }
    order_by_priority(candidates, priority, gate.qubits, [&](Qubit qubit) { return grouper.listed.contains(qubit); });
}

std::vector<GateRecord> greedy_merge_records(std::vector<GateRecord> chunk, const GreedyRules& rules) {
    GreedyRecordOps ops(std::move(chunk), rules);
    GreedyWorkingList list(ops.gate_count());
    greedy_merge(ops, list);
    return ops.entries(list);
}

}  // namespace meldix::kernels
