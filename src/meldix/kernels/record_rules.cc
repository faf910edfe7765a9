#include "meldix/kernels/record_rules.h"

#include <algorithm>
#include <utility>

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

// A basic bundler's group whose first gate, when plain, is adopted only once a second one joins: most runs and seeds
// take nothing else, and leave their gate as it was, so that the copy would be thrown away. Adopting a plain gate
// (neither diagonal nor controlled) copies its fields and fails on nothing, so putting it off changes no outcome;
// any other gate is absorbed at once, as the bundler absorbs it.
class BundlerGroup {
public:
    // User-provided, so that a new group is not zero-filled first, as value-initialisation would.
    BundlerGroup() : group_(empty_group(false)) {}

    /// A record on the group's qubits: the gate held back, or the group.
    const GateRecord& on_qubits() const { return held_ ? *held_ : group_; }
    void absorb(const GateRecord& gate, Side side) {
        adopt_held();
        if (group_.qubits.empty() && !gate.diagonal && gate.ctrls.empty()) {
            held_ = &gate;  // what the bundler would adopt
        } else {
            bundler_absorb(group_, gate, side);
        }
    }
    /// The group, every gate absorbed; it is left empty.
    GateRecord take() {
        adopt_held();
        return std::move(group_);
    }

private:
    void adopt_held() {
        if (held_) bundler_absorb(group_, *std::exchange(held_, nullptr), Side::kLeft);
    }

    GateRecord group_;
    const GateRecord* held_ = nullptr;  // in the sequence, which the passes leave as it is while a group forms
};

// A run removes the gates it took at once, which a gap buffer closes up as the pass goes.
class LinearRecordOps : public SequenceRecordOps<GapBuffer<GateRecord>> {
public:
    using Grouper = BundlerGroup;

    LinearRecordOps(std::vector<GateRecord> chunk, std::int64_t limit)
        : SequenceRecordOps<GapBuffer<GateRecord>>(std::move(chunk)), limit_(limit) {}

    BundlerGroup new_grouper() const { return BundlerGroup(); }
    bool can_group(const BundlerGroup& group, GateRecord* gate) const {
        return bundler_admits_record(group.on_qubits(), gate->qubits, limit_);
    }
    void group(BundlerGroup& group, GateRecord* gate, bool left) const {
        group.absorb(*gate, left ? Side::kLeft : Side::kRight);
    }
    void replace(std::int64_t position, BundlerGroup& group) { records_.replace(position, group.take()); }

private:
    std::int64_t limit_;
};

// An adjacent group: the bundler that took the seed, and its open qubits.
struct AdjacentGroup {
    BundlerGroup group;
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
        AdjacentGroup grouper{BundlerGroup(), OpenQubits(seed->qubits)};
        grouper.group.absorb(*seed, Side::kLeft);
        return grouper;
    }
    bool has_remaining(const AdjacentGroup& grouper) const { return grouper.open.any(); }
    bool can_group(AdjacentGroup& grouper, GateRecord* gate) const { return grouper.open.admits(gate->qubits); }
    void group(AdjacentGroup& grouper, GateRecord* gate, bool left) const {
        grouper.group.absorb(*gate, left ? Side::kLeft : Side::kRight);
    }
    std::uint64_t open_bits(const AdjacentGroup& grouper) const { return qubit_bits(grouper.open.qubits()); }
    // A refused gate closes only the qubits it acts on: one on no open qubit changes nothing, and is passed by.
    void scan(AdjacentGroup& grouper, std::int64_t seed, bool forward, std::vector<std::int64_t>& absorbed) {
        skipping_neighbour_scan(*this, records_, grouper, seed, forward, absorbed);
    }
    void reset(AdjacentGroup& grouper) const { grouper.open.reset(grouper.group.on_qubits().qubits); }
    void replace(std::int64_t position, AdjacentGroup& grouper) { records_.replace(position, grouper.group.take()); }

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
