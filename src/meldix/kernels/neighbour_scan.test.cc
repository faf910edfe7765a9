/*
 * Drives neighbour_scan and neighbour_pass through two operation sets that share the Adjacent
 * group. AdjacentOps uses the plain scan on top of LoggedSequenceOps, so tests can check both the
 * rewritten records and the logged call order. SkippingAdjacentOps uses skipping_neighbour_scan
 * over a SlotSequence and logs only which gates it examines and absorbs. The example cases check
 * what the pass produces, and the direct scan tests check where a scan stops for any seed. A
 * randomised test requires both operation sets to make identical groups in the same absorption
 * order.
 */
#include "meldix/kernels/neighbour_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "meldix/kernels/gate_records.test.h"
#include "meldix/kernels/open_qubits.h"
#include "meldix/kernels/skipping_scan.h"
#include "meldix/kernels/slot_sequence.h"

namespace meldix::kernels {
namespace {

using records::Record;
using Positions = std::vector<std::int64_t>;

/// The neighbour policy's group: its seed's qubits, and which of them are open.
struct Adjacent : records::Group {
    // These are the seed's qubits a neighbour may still act on. `reset` reopens all of `qubits`
    // between the backward and forward scans, and `has_remaining` ends a scan once none is open.
    OpenQubits open;

    /// A new group holding `seed`, every one of its qubits open.
    static Adjacent seeded(const Record& seed) {
        Adjacent grouper;
        grouper.qubits = seed.qubits;
        // Gates absorbed later are placed around the seed's name. The expected names, such as
        // group(b*S*a), put forward-absorbed gates to the seed's left and backward-absorbed ones
        // to its right.
        grouper.factors = {seed.name};
        grouper.open.reset(seed.qubits);
        return grouper;
    }
};

class AdjacentOps : public records::LoggedSequenceOps<Adjacent> {
public:
    using Grouper = Adjacent;

    AdjacentOps(std::size_t target, std::vector<Record> gates) : LoggedSequenceOps(std::move(gates)), target_(target) {}

    bool is_seed(Record& gate) {
        note("is_seed " + gate.name);
        // Only an exact count makes a seed: with target 2, a gate on {0, 1, 2} never seeds, though
        // it can still be refused as a neighbour.
        return gate.qubits.size() == target_;
    }
    Adjacent new_grouper(Record& seed) {
        note("new_grouper " + seed.name);
        return Adjacent::seeded(seed);
    }
    bool has_remaining(Adjacent& grouper) {
        note("has_remaining");
        return grouper.open.any();
    }
    void scan(Adjacent& grouper, std::int64_t seed, bool forward, Positions& absorbed) {
        // The scan runs on this same object, so its `size`, `has_remaining`, `gate`, `can_group`
        // and `group` calls go into the log between the pass's own calls.
        neighbour_scan(*this, grouper, seed, forward, absorbed);
    }
    void reset(Adjacent& grouper) {
        note("reset");
        grouper.open.reset(grouper.qubits);
    }
    bool can_group(Adjacent& grouper, Record& gate) {
        examine(gate);
        // Code run by a grouper may shorten the sequence under the scan.
        if (gate.name == shortening) records.pop_back();
        // Under the adjacent rule, a refused gate also closes the seed qubits it acts on. That is
        // how AScanStopsOnceNoQubitIsOpen runs out of open qubits.
        return grouper.open.admits(gate.qubits);
    }
    void group(Adjacent& grouper, Record& gate, bool left) {
        // `left` is the scan direction neighbour_scan passes on: forward absorptions log as left,
        // backward ones as right.
        note("group " + gate.name + (left ? " left" : " right"));
        grouper.absorb(gate, left);
    }

    /// The name of a gate whose `can_group` removes the last record; none when empty.
    std::string shortening;

private:
    std::size_t target_;
};
static_assert(NeighbourPassOps<AdjacentOps>);

/// The same groups on a slot sequence, whose scan passes by the gates on none of the open qubits
/// (skipping_neighbour_scan); `grouped` notes each gate absorbed as AdjacentOps notes it, `examined` each gate
/// handed to `can_group`.
class SkippingAdjacentOps {
public:
    using Gate = Record*;
    using Grouper = Adjacent;

    SkippingAdjacentOps(std::size_t target, std::vector<Record> gates) : records(std::move(gates)), target_(target) {}

    std::int64_t size() const { return records.size(); }
    Record* gate(std::int64_t position) { return &records.at(position); }
    bool is_seed(Record* gate) const { return gate->qubits.size() == target_; }
    Adjacent new_grouper(Record* seed) const { return Adjacent::seeded(*seed); }
    bool has_remaining(Adjacent& grouper) const { return grouper.open.any(); }
    // The open qubits folded into 64 bits by qubit_bits. Per the test below, qubit 64 shares qubit
    // 0's bit, so a shared bit can't tell the two apart and such a gate still goes to `can_group`.
    std::uint64_t open_bits(Adjacent& grouper) const { return qubit_bits(grouper.open.qubits()); }
    void scan(Adjacent& grouper, std::int64_t seed, bool forward, Positions& absorbed) {
        // Unlike the plain scan, the skipping scan also receives `records` itself.
        skipping_neighbour_scan(*this, records, grouper, seed, forward, absorbed);
    }
    void reset(Adjacent& grouper) const { grouper.open.reset(grouper.qubits); }
    bool can_group(Adjacent& grouper, Record* gate) {
        examined.push_back(gate->name);
        return grouper.open.admits(gate->qubits);
    }
    void group(Adjacent& grouper, Record* gate, bool left) {
        grouped.push_back("group " + gate->name + (left ? " left" : " right"));
        grouper.absorb(*gate, left);
    }
    // The group's combined record replaces the seed in place; the pass removes the absorbed
    // positions afterwards.
    void replace(std::int64_t position, Adjacent& grouper) { records.replace(position, grouper.record()); }
    void remove(std::int64_t position) { records.remove(position); }

    SlotSequence<Record> records;
    std::vector<std::string> examined, grouped;

private:
    std::size_t target_;
};
static_assert(NeighbourPassOps<SkippingAdjacentOps>);

struct PassCase {
    std::string name;
    std::size_t target;
    std::vector<Record> gates, expected;
};

class NeighbourPassExampleTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(NeighbourPassExampleTest, RewritesTheSequence) {
    const PassCase& c = GetParam();
    AdjacentOps ops(c.target, c.gates);
    neighbour_pass(ops);
    EXPECT_EQ(ops.records, c.expected);
}

// In TargetOne, CX closes qubit 0 during x's forward scan, so w stays out of x's group. In
// ThePassGoesOnRightAfterAGrouperThatTookGatesBeforeItsSeed, S absorbs a, moves to position 0, and
// the pass resumes at T, now at position 1. In AGatePassedOverForItsWidthJoinsALaterSeed, T's
// scans refuse both a and S, and S's backward scan then steps over T and absorbs a.
INSTANTIATE_TEST_SUITE_P(NeighbourScanTest, NeighbourPassExampleTest,
                         ::testing::Values(PassCase{"EmptySequence", 2, {}, {}},
                                           PassCase{"NoGateOfTheTargetWidth",
                                                    2,
                                                    {{"a", {0}}, {"b", {0, 1, 2}}, {"c", {1}}},
                                                    {{"a", {0}}, {"b", {0, 1, 2}}, {"c", {1}}}},
                                           PassCase{"AGateOnOtherQubitsIsSteppedOver",
                                                    2,
                                                    {{"S", {0, 1}}, {"c", {2}}, {"d", {0}}},
                                                    {{"group(d*S)", {0, 1}}, {"c", {2}}}},
                                           PassCase{"ARefusedGateClosesItsQubits",
                                                    2,
                                                    {{"S", {0, 1}}, {"e", {1, 2, 3}}, {"f", {1}}, {"g", {0}}},
                                                    {{"group(g*S)", {0, 1}}, {"e", {1, 2, 3}}, {"f", {1}}}},
                                           PassCase{"GatesOnBothSidesJoinOneGroup",
                                                    2,
                                                    {{"a", {0}}, {"S", {0, 1}}, {"b", {1}}},
                                                    {{"group(b*S*a)", {0, 1}}}},
                                           PassCase{"TargetOne",
                                                    1,
                                                    {{"x", {0}}, {"y", {1}}, {"z", {0}}, {"CX", {0, 1}}, {"w", {0}}},
                                                    {{"group(z*x)", {0}}, {"y", {1}}, {"CX", {0, 1}}, {"w", {0}}}},
                                           PassCase{"NeighboursOnASupersetOfTheSeedsQubitsStay",
                                                    2,
                                                    {{"a", {0, 1, 2}}, {"S", {0, 1}}, {"b", {0, 1, 2}}},
                                                    {{"a", {0, 1, 2}}, {"S", {0, 1}}, {"b", {0, 1, 2}}}},
                                           PassCase{"TheForwardScanStartsWithEverySeedQubitOpenAgain",
                                                    2,
                                                    {{"a", {0, 1, 2}}, {"S", {0, 1}}, {"b", {1}}},
                                                    {{"a", {0, 1, 2}}, {"group(b*S)", {0, 1}}}},
                                           PassCase{"ThePassGoesOnRightAfterAGrouperThatTookGatesBeforeItsSeed",
                                                    2,
                                                    {{"a", {0}}, {"S", {0, 1}}, {"T", {2, 3}}, {"b", {3}}},
                                                    {{"group(S*a)", {0, 1}}, {"group(b*T)", {2, 3}}}},
                                           PassCase{"GatesSteppedOverByAForwardScanAreExaminedInTurn",
                                                    2,
                                                    {{"S", {0, 1}}, {"T", {2, 3}}, {"a", {0}}, {"b", {3}}},
                                                    {{"group(a*S)", {0, 1}}, {"group(b*T)", {2, 3}}}},
                                           PassCase{"AGatePassedOverForItsWidthJoinsALaterSeed",
                                                    2,
                                                    {{"a", {0}}, {"T", {2, 3}}, {"S", {0, 1}}},
                                                    {{"T", {2, 3}}, {"group(S*a)", {0, 1}}}}),
                         [](const ::testing::TestParamInfo<PassCase>& info) { return info.param.name; });

// a is no seed. The removals go highest first (2, then 0), and index drops by the single gate
// absorbed before S. The pass then reaches position 1, which equals the new length of 1, and ends.
TEST(NeighbourScanTest, ThePassCallsItsOperationsInOrder) {
    AdjacentOps ops(2, {{"a", {0}}, {"S", {0, 1}}, {"b", {1}}});
    neighbour_pass(ops);
    // The backward scan stops at position -1 without asking the length; the forward one asks it past the end.
    const std::vector<std::string> expected = {
        "size",          "gate 0",      "is_seed a",    "gate 1",        "is_seed S", "new_grouper S", "size",
        "has_remaining", "gate 0",      "can_group a",  "group a right", "reset",     "size",          "has_remaining",
        "gate 2",        "can_group b", "group b left", "size",          "replace 1", "remove 2",      "remove 0"};
    EXPECT_EQ(ops.calls, expected);
}

// c on {0, 1, 2} is refused and closes both of S's qubits, so the second `has_remaining` fails and
// d is never read, though d alone would be admitted.
TEST(NeighbourScanTest, AScanStopsOnceNoQubitIsOpen) {
    AdjacentOps ops(2, {{"S", {0, 1}}, {"c", {0, 1, 2}}, {"d", {0}}});
    Adjacent grouper = ops.new_grouper(ops.records[0]);
    ops.calls.clear();
    Positions absorbed;
    neighbour_scan(ops, grouper, 0, true, absorbed);
    EXPECT_TRUE(absorbed.empty());
    const std::vector<std::string> expected = {"size",        "has_remaining", "gate 1",
                                               "can_group c", "size",          "has_remaining"};
    EXPECT_EQ(ops.calls, expected);
}

// Absorbing a pops c. After b at position 2, the scan asks `size()`, gets 3, and stops at position
// 3.
TEST(NeighbourScanTest, TheLengthIsReadAtEveryStep) {
    AdjacentOps ops(1, {{"s", {0}}, {"a", {0}}, {"b", {0}}, {"c", {0}}});
    ops.shortening = "a";
    Adjacent grouper = ops.new_grouper(ops.records[0]);
    Positions absorbed;
    neighbour_scan(ops, grouper, 0, true, absorbed);
    EXPECT_EQ(absorbed, (Positions{1, 2}));
}

// The caller's entry 7 survives because a scan only appends. Since every gate is admitted, qubit 0
// stays open, and the second scan needs no `reset`.
TEST(NeighbourScanTest, AbsorbedPositionsAreAppendedInScanOrder) {
    AdjacentOps ops(1, {{"a", {0}}, {"b", {0}}, {"s", {0}}, {"c", {0}}});
    Adjacent grouper = ops.new_grouper(ops.records[2]);
    Positions absorbed = {7};
    neighbour_scan(ops, grouper, 2, false, absorbed);
    neighbour_scan(ops, grouper, 2, true, absorbed);
    EXPECT_EQ(absorbed, (Positions{7, 1, 0, 3}));
    EXPECT_EQ(grouper.record().name, "group(c*s*b*a)");
    EXPECT_EQ(ops.records.size(), 4u);  // a scan only reads
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct SeedCase {
    std::string name;
    std::int64_t seed;
    bool forward;
    Positions absorbed;
    // Counts `size` calls, which shows where a scan stopped. A backward step below 0 stops before
    // asking; a forward step at or past the end asks once more.
    std::size_t lengths_asked;
};

class NeighbourScanSeedTest : public ::testing::TestWithParam<SeedCase> {};

// Three gates, all admitted: a scan runs from the seed's neighbour to either end.
TEST_P(NeighbourScanSeedTest, AnySeedIsValid) {
    const SeedCase& c = GetParam();
    AdjacentOps ops(1, {{"a", {0}}, {"b", {0}}, {"c", {0}}});
    // The seed record is outside the sequence, so any seed position works and the scan never reads
    // the seed itself.
    Record seed{"s", {0}};
    Adjacent grouper = ops.new_grouper(seed);
    // Drops `new_grouper s` from the log so only the scan's own calls are counted.
    ops.calls.clear();
    Positions absorbed;
    neighbour_scan(ops, grouper, c.seed, c.forward, absorbed);
    EXPECT_EQ(absorbed, c.absorbed);
    EXPECT_EQ(static_cast<std::size_t>(std::count(ops.calls.begin(), ops.calls.end(), "size")), c.lengths_asked);
}

// BackwardFromJustPastTheEnd reads 2, 1 and 0, asking `size()` before each one, then stops at -1
// without asking, for 3 in all. BackwardFromFarPastTheEnd fails the length test at position 4, so
// it never walks down to the gates. BackwardFromTheLargestPosition asks once at kMax - 1, while
// BackwardFromTheSmallestPosition returns before any call.
INSTANTIATE_TEST_SUITE_P(NeighbourScanTest, NeighbourScanSeedTest,
                         ::testing::Values(SeedCase{"BackwardFromTheFirst", 0, false, {}, 0},
                                           SeedCase{"ForwardFromTheLast", 2, true, {}, 1},
                                           SeedCase{"ForwardFromJustBeforeTheStart", -1, true, {0, 1, 2}, 4},
                                           SeedCase{"BackwardFromJustPastTheEnd", 3, false, {2, 1, 0}, 3},
                                           SeedCase{"BackwardFromFarPastTheEnd", 5, false, {}, 1},
                                           SeedCase{"ForwardFromFarBeforeTheStart", -5, true, {}, 0},
                                           SeedCase{"ForwardFromTheLargestPosition", kMax, true, {}, 1},
                                           SeedCase{"BackwardFromTheLargestPosition", kMax, false, {}, 1},
                                           SeedCase{"BackwardFromTheSmallestPosition", kMin, false, {}, 0},
                                           SeedCase{"ForwardFromTheSmallestPosition", kMin, true, {}, 0}),
                         [](const ::testing::TestParamInfo<SeedCase>& info) { return info.param.name; });

// Three gates, all admitted: the skipping scan reaches what neighbour_scan reaches from any seed.
TEST_P(NeighbourScanSeedTest, AnySeedIsValidWhenSkipping) {
    const SeedCase& c = GetParam();
    SkippingAdjacentOps ops(1, {{"a", {0}}, {"b", {0}}, {"c", {0}}});
    Adjacent grouper = Adjacent::seeded({"s", {0}});
    Positions absorbed;
    // SkippingAdjacentOps keeps no call log, so only the absorbed positions are compared, not the
    // lengths asked.
    ops.scan(grouper, c.seed, c.forward, absorbed);
    EXPECT_EQ(absorbed, c.absorbed);
}

TEST(NeighbourScanTest, TheSkippingScanExaminesOnlyTheGatesOnAnOpenQubitOrOnNone) {
    // 64 shares qubit 0's bit, so its gate is examined too, and refused; "z" acts on no qubit and is admitted.
    SkippingAdjacentOps ops(
        2, {{"a", {2}}, {"S", {0, 1}}, {"b", {3}}, {"c", {64}}, {"z", {}}, {"d", {1, 5}}, {"e", {0}}, {"f", {1}}});
    Adjacent grouper = Adjacent::seeded(*ops.gate(1));
    Positions absorbed;
    ops.scan(grouper, 1, false, absorbed);
    ops.reset(grouper);
    ops.scan(grouper, 1, true, absorbed);
    // a and b act on no open qubit, and f's qubit 1 was closed by the refused d, so none of the
    // three reach `can_group`. c on 64 is refused without closing qubit 0, which lets e join
    // later.
    EXPECT_EQ(ops.examined, (std::vector<std::string>{"c", "z", "d", "e"}));
    EXPECT_EQ(absorbed, (Positions{4, 6}));
    EXPECT_EQ(grouper.record().name, "group(e*z*S)");
}

// Random sequences, on labels some of which share a bit, with gates on no qubit and on a repeated qubit, some long
// enough that the scans reach marks not read yet: the pass with the skipping scan makes the very groups, absorbing
// in the very order, that it makes with neighbour_scan, through all the edits it makes.
TEST(NeighbourScanTest, TheSkippingScanMakesWhatThePlainScanMakes) {
    // A fixed seed makes every round reproducible, and a failure reports its round.
    std::mt19937_64 random(11);
    const std::vector<Qubit> labels = {0, 1, 2, 3, 64, 65, -64, Qubit{1} << 40};
    // Draws from 0 to bound - 1. No bound here is 0: the bounds are 7, 1000, 40, 4 and `pool` (at
    // least 2).
    const auto below = [&](std::size_t bound) {
        return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random));
    };
    for (int round = 0; round < 400; ++round) {
        // Rounds draw from the first 2 to 8 labels, so a label sharing a bit with another, like 64
        // with 0, appears only when pool is 5 or more.
        const std::size_t pool = 2 + below(labels.size() - 1);
        // Rounds 0, 50, ..., 350 (8 in all) get 1000 to 1999 gates. The rest get 0 to 39, and may
        // be empty.
        std::vector<Record> gates(round % 50 == 0 ? 1000 + below(1000) : below(40));
        for (std::size_t i = 0; i < gates.size(); ++i) {
            gates[i].name = "g" + std::to_string(i);
            // Qubits are drawn with repetition, so a gate may name a qubit twice, or act on none
            // when it draws 0 qubits.
            gates[i].qubits.resize(below(4));
            for (Qubit& qubit : gates[i].qubits) qubit = labels[below(pool)];
        }
        // Target 0 makes every gate on no qubit a seed.
        const std::size_t target = below(4);
        AdjacentOps plain(target, gates);
        SkippingAdjacentOps skipping(target, gates);
        neighbour_pass(plain);
        neighbour_pass(skipping);
        std::vector<std::string> plain_grouped;
        // Keeping only the `group` entries of the full log gives the same form as `grouped`.
        for (const std::string& call : plain.calls) {
            if (call.starts_with("group ")) plain_grouped.push_back(call);
        }
        ASSERT_EQ(skipping.grouped, plain_grouped) << "round " << round;
        // `take()` yields the slot sequence's records for a direct comparison with the plain
        // pass's records.
        ASSERT_EQ(skipping.records.take(), plain.records) << "round " << round;
    }
}

TEST(NeighbourScanTest, AFailureKeepsTheGroupsMadeBeforeAndLeavesTheCurrentSeed) {
    // z closes S's qubits before S's forward scan reaches the failing gate; T's scan reaches it.
    AdjacentOps ops(2, {{"a", {0}}, {"S", {0, 1}}, {"z", {0, 1, 2}}, {"T", {2, 3}}, {"bad", {3}}});
    ops.failing = "bad";
    EXPECT_THROW(neighbour_pass(ops), std::runtime_error);
    // T's backward scan refuses z and group(S*a), and its forward scan throws at bad. T's grouper
    // therefore never replaces anything, and only S's earlier group remains.
    EXPECT_EQ(ops.records,
              (std::vector<Record>{{"group(S*a)", {0, 1}}, {"z", {0, 1, 2}}, {"T", {2, 3}}, {"bad", {3}}}));
}

}  // namespace
}  // namespace meldix::kernels
