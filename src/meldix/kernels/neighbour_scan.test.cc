#include "meldix/kernels/neighbour_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "meldix/kernels/gate_records.test.h"
#include "meldix/kernels/open_qubits.h"

namespace meldix::kernels {
namespace {

using records::Record;
using Positions = std::vector<std::int64_t>;

/// The neighbour policy's group: its seed's qubits, and which of them are open.
struct Adjacent : records::Group {
    OpenQubits open;
};

class AdjacentOps : public records::LoggedSequenceOps<Adjacent> {
public:
    using Grouper = Adjacent;

    AdjacentOps(std::size_t target, std::vector<Record> gates) : LoggedSequenceOps(std::move(gates)), target_(target) {}

    bool is_seed(Record& gate) {
        note("is_seed " + gate.name);
        return gate.qubits.size() == target_;
    }
    Adjacent new_grouper(Record& seed) {
        note("new_grouper " + seed.name);
        Adjacent grouper;
        grouper.qubits = seed.qubits;
        grouper.factors = {seed.name};
        grouper.open.reset(seed.qubits);
        return grouper;
    }
    bool has_remaining(Adjacent& grouper) {
        note("has_remaining");
        return grouper.open.any();
    }
    void scan(Adjacent& grouper, std::int64_t seed, bool forward, Positions& absorbed) {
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
        return grouper.open.admits(gate.qubits);
    }
    void group(Adjacent& grouper, Record& gate, bool left) {
        note("group " + gate.name + (left ? " left" : " right"));
        grouper.absorb(gate, left);
    }

    /// The name of a gate whose `can_group` removes the last record; none when empty.
    std::string shortening;

private:
    std::size_t target_;
};
static_assert(NeighbourPassOps<AdjacentOps>);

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

TEST(NeighbourScanTest, TheLengthIsReadAtEveryStep) {
    AdjacentOps ops(1, {{"s", {0}}, {"a", {0}}, {"b", {0}}, {"c", {0}}});
    ops.shortening = "a";
    Adjacent grouper = ops.new_grouper(ops.records[0]);
    Positions absorbed;
    neighbour_scan(ops, grouper, 0, true, absorbed);
    EXPECT_EQ(absorbed, (Positions{1, 2}));
}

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
    std::size_t lengths_asked;
};

class NeighbourScanSeedTest : public ::testing::TestWithParam<SeedCase> {};

// Three gates, all admitted: a scan runs from the seed's neighbour to either end.
TEST_P(NeighbourScanSeedTest, AnySeedIsValid) {
    const SeedCase& c = GetParam();
    AdjacentOps ops(1, {{"a", {0}}, {"b", {0}}, {"c", {0}}});
    Record seed{"s", {0}};
    Adjacent grouper = ops.new_grouper(seed);
    ops.calls.clear();
    Positions absorbed;
    neighbour_scan(ops, grouper, c.seed, c.forward, absorbed);
    EXPECT_EQ(absorbed, c.absorbed);
    EXPECT_EQ(static_cast<std::size_t>(std::count(ops.calls.begin(), ops.calls.end(), "size")), c.lengths_asked);
}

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

TEST(NeighbourScanTest, AFailureKeepsTheGroupsMadeBeforeAndLeavesTheCurrentSeed) {
    // z closes S's qubits before S's forward scan reaches the failing gate; T's scan reaches it.
    AdjacentOps ops(2, {{"a", {0}}, {"S", {0, 1}}, {"z", {0, 1, 2}}, {"T", {2, 3}}, {"bad", {3}}});
    ops.failing = "bad";
    EXPECT_THROW(neighbour_pass(ops), std::runtime_error);
    EXPECT_EQ(ops.records,
              (std::vector<Record>{{"group(S*a)", {0, 1}}, {"z", {0, 1, 2}}, {"T", {2, 3}}, {"bad", {3}}}));
}

}  // namespace
}  // namespace meldix::kernels
