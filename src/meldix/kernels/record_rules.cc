#include "meldix/kernels/record_rules.h"

#include <algorithm>

#include "meldix/kernels/gap_buffer.h"
#include "meldix/kernels/linear_runs.h"
#include "meldix/kernels/neighbour_scan.h"
#include "meldix/kernels/open_qubits.h"
#include "meldix/kernels/qubits.h"
#include "meldix/kernels/skipping_scan.h"
#include "meldix/kernels/slot_sequence.h"

namespace meldix::kernels {

namespace {

// The sequence operations of the simple policies' loops on records, held in `Sequence` (a GapBuffer or a
// SlotSequence). A gate is a pointer into the sequence, which the loops never use after an edit.
template <class Sequence>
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
    Sequence records_;
};

// A run removes the gates it took at once, which a gap buffer closes up as the pass goes.
class LinearRecordOps : public SequenceRecordOps<GapBuffer<GateRecord>> {
public:
    using Grouper = GateRecord;

    LinearRecordOps(std::vector<GateRecord> chunk, std::int64_t limit)
        : SequenceRecordOps<GapBuffer<GateRecord>>(std::move(chunk)), limit_(limit) {}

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

// A seed's group removes the gates it absorbed one at a time, on both sides of it, and its scans look for the gates
// on its open qubits only: the records are held in a slot sequence.
class NeighbourRecordOps : public SequenceRecordOps<SlotSequence<GateRecord>> {
public:
    using Grouper = AdjacentGroup;

    NeighbourRecordOps(std::vector<GateRecord> chunk, std::int64_t target)
        : SequenceRecordOps<SlotSequence<GateRecord>>(std::move(chunk)), target_(target) {}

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
    std::uint64_t open_bits(const AdjacentGroup& grouper) const { return qubit_bits(grouper.open.qubits()); }
    // A refused gate closes only the qubits it acts on: one on no open qubit changes nothing, and is passed by.
    void scan(AdjacentGroup& grouper, std::int64_t seed, bool forward, std::vector<std::int64_t>& absorbed) {
        skipping_neighbour_scan(*this, records_, grouper, seed, forward, absorbed);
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

}  // namespace meldix::kernels
