#include "meldix/kernels/record_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meldix/kernels/gate_record_maker.test.h"

namespace meldix::kernels {
namespace {

using namespace reference;

class RecordRulesTest : public ::testing::Test, protected RecordMaker {
protected:
    static std::vector<std::int64_t> origins(const std::vector<GateRecord>& records) {
        std::vector<std::int64_t> result;
        for (const GateRecord& r : records) result.push_back(r.origin);
        return result;
    }
    static std::vector<Qubits> qubit_lists(const std::vector<GateRecord>& records) {
        std::vector<Qubits> result;
        for (const GateRecord& r : records) result.push_back(qubits_of(r));
        return result;
    }
    static GreedyRules rules(MergeCondition condition, GrouperKind grouper, QubitSet listed = QubitSet(),
                             std::int64_t limit = 4, Priority priority = Priority::kAddingCost) {
        GreedyRules r;
        r.condition = condition;
        r.limit = limit;
        r.priority = priority;
        r.grouper = GrouperRules{grouper, limit, std::move(listed)};
        return r;
    }
};

TEST_F(RecordRulesTest, AMissingQubitSetFailsAsPythonsInNone) {
    EXPECT_TRUE(QubitSet({1, 2}).contains(2));
    EXPECT_FALSE(QubitSet({1, 2}).contains(3));
    expect_record_error(ErrorType::kTypeError, [] { (void)QubitSet().contains(1); });
}

struct AdmitCase {
    const char* name;
    GrouperKind kind;
    std::int64_t limit;
    std::vector<Qubit> listed;  ///< with the first entry -1: no list
    Qubits group;               ///< the group's one gate, or none
    std::vector<std::int64_t> group_ctrls;
    Qubits gate;
    std::vector<std::int64_t> gate_ctrls;
    bool gate_diagonal;
    bool expected;
};

class RecordRulesAdmitTest : public RecordRulesTest, public ::testing::WithParamInterface<AdmitCase> {};

TEST_P(RecordRulesAdmitTest, EachGrouperAdmitsByItsRule) {
    const AdmitCase& c = GetParam();
    const QubitSet listed = !c.listed.empty() && c.listed[0] == -1 ? QubitSet() : QubitSet(c.listed);
    const GrouperRules grouper{c.kind, c.limit, listed};
    GateRecord group = grouper.open();
    if (!c.group.empty()) {
        grouper.absorb(group, identity_on(c.group, 0, c.kind == GrouperKind::kDiagonal, c.group_ctrls), Side::kLeft);
    }
    EXPECT_EQ(grouper.admits(group, identity_on(c.gate, 1, c.gate_diagonal, c.gate_ctrls)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    RecordRulesTest, RecordRulesAdmitTest,
    ::testing::Values(
        AdmitCase{"BundlerWithinLimit", GrouperKind::kBundler, 3, {}, {1, 2}, {}, {2, 3}, {}, false, true},
        AdmitCase{"BundlerBeyondLimit", GrouperKind::kBundler, 2, {}, {1, 2}, {}, {2, 3}, {}, false, false},
        AdmitCase{"BundlerApart", GrouperKind::kBundler, 9, {}, {1}, {}, {2}, {}, false, false},
        AdmitCase{"NegativeLimit", GrouperKind::kBundler, -1, {}, {}, {}, {2}, {}, false, false},
        AdmitCase{"FencedRefusesAListedControl", GrouperKind::kFenced, 4, {0}, {}, {}, {0, 1}, {1}, false, false},
        AdmitCase{"FencedAdmitsOthers", GrouperKind::kFenced, 4, {0}, {}, {}, {1, 2}, {}, false, true},
        AdmitCase{"DiagonalRefusesAMatrix", GrouperKind::kDiagonal, 4, {-1}, {}, {}, {1}, {}, false, false},
        AdmitCase{"DiagonalWithoutList", GrouperKind::kDiagonal, 4, {-1}, {1}, {}, {1, 2}, {}, true, true},
        AdmitCase{"DiagonalAwayFromRemote", GrouperKind::kDiagonal, 4, {5}, {}, {}, {1}, {}, true, false},
        AdmitCase{"ControlRefusesUncontrolled", GrouperKind::kControl, 4, {}, {}, {}, {1}, {}, false, false},
        AdmitCase{"ControlRefusesAControlOnlyTarget", GrouperKind::kControl, 4, {1}, {}, {}, {0, 1}, {1}, false,
                  false},
        AdmitCase{"ControlSameControls", GrouperKind::kControl, 4, {0}, {0, 1}, {1}, {0, 2}, {1}, false, true},
        AdmitCase{"ControlOtherControls", GrouperKind::kControl, 4, {}, {0, 1}, {1}, {1, 2}, {1}, false, false},
        AdmitCase{"ControlCountsQubitsWithControls", GrouperKind::kControl, 2, {}, {0, 1}, {1}, {0, 2}, {1}, false,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordRulesTest, MergeConditionsOnRecords) {
    const GateRecord controlled = identity_on({0, 1}, 0, false, {1}), diagonal = identity_on({2, 3}, 1, true);
    EXPECT_TRUE(rules(MergeCondition::kAny, GrouperKind::kBundler).can_merge(controlled));
    EXPECT_FALSE(rules(MergeCondition::kFenced, GrouperKind::kFenced, QubitSet({0})).can_merge(controlled));
    EXPECT_TRUE(rules(MergeCondition::kFenced, GrouperKind::kFenced, QubitSet({0})).can_merge(diagonal));
    EXPECT_TRUE(rules(MergeCondition::kGuarded, GrouperKind::kControl, QubitSet({0})).can_merge(controlled));
    EXPECT_FALSE(rules(MergeCondition::kGuarded, GrouperKind::kControl, QubitSet({1})).can_merge(controlled));
    EXPECT_TRUE(rules(MergeCondition::kPhase, GrouperKind::kDiagonal).can_merge(diagonal));
    EXPECT_FALSE(rules(MergeCondition::kPhase, GrouperKind::kDiagonal, QubitSet({0})).can_merge(diagonal));
    expect_record_error(ErrorType::kTypeError,
                        [&] { (void)rules(MergeCondition::kFenced, GrouperKind::kFenced).can_merge(diagonal); });
}

TEST_F(RecordRulesTest, OrderFiltersByTheConditionThenSortsByThePriority) {
    const std::vector<GateRecord> entries{identity_on({0, 1, 5}, 0, false, {1}), identity_on({2, 3}, 1, false, {1}),
                                          identity_on({4}, 2)};
    const GateRecord gate = identity_on({0, 2, 4}, 3, false, {1});
    const auto order = [&](const GreedyRules& r) {
        std::vector<OwnerCandidate> candidates;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            candidates.push_back({static_cast<EntryIndex>(i), entries[i].qubits});
        }
        r.order(candidates, entries, gate);
        std::vector<EntryIndex> kept;
        for (const OwnerCandidate& c : candidates) kept.push_back(c.index);
        return kept;
    };
    using Kept = std::vector<EntryIndex>;
    EXPECT_EQ(order(rules(MergeCondition::kAny, GrouperKind::kBundler)), (Kept{2, 1, 0}));
    EXPECT_EQ(order(rules(MergeCondition::kAny, GrouperKind::kBundler, QubitSet(), 4, Priority::kSmallGroups)),
              (Kept{2, 1, 0}));
    EXPECT_EQ(order(rules(MergeCondition::kFenced, GrouperKind::kFenced, QubitSet({3}))), (Kept{2, 0}));
    // Only the entry whose control is the gate's own (qubit 0) stays.
    EXPECT_EQ(order(rules(MergeCondition::kGuarded, GrouperKind::kControl, QubitSet(std::vector<Qubit>{}))), (Kept{0}));
    EXPECT_EQ(order(rules(MergeCondition::kPhase, GrouperKind::kDiagonal, QubitSet({0, 5, 1}), 4, Priority::kRemote)),
              (Kept{1, 2, 0}));
    expect_record_error(ErrorType::kTypeError, [&] {
        (void)order(rules(MergeCondition::kPhase, GrouperKind::kDiagonal, QubitSet(), 4, Priority::kRemote));
    });
}

TEST_F(RecordRulesTest, GreedyMergeGroupsOwnersWithinTheLimit) {
    std::vector<GateRecord> chunk{identity_on({0}, 0), identity_on({0, 1}, 1), identity_on({1, 2}, 2),
                                  identity_on({3}, 3)};
    const std::vector<GateRecord> merged =
        greedy_merge_records(std::move(chunk), rules(MergeCondition::kAny, GrouperKind::kBundler, QubitSet(), 2));
    // {0} and {0,1} merge; {1,2} would take the group to three qubits and starts its own.
    EXPECT_EQ(qubit_lists(merged), (std::vector<Qubits>{{0, 1}, {1, 2}, {3}}));
    EXPECT_EQ(origins(merged), (std::vector<std::int64_t>{-1, 2, 3}));
}

TEST_F(RecordRulesTest, GreedyMergeLeavesFencedGatesAlone) {
    std::vector<GateRecord> chunk{identity_on({0}, 0), identity_on({0, 1}, 1), identity_on({0}, 2)};
    const std::vector<GateRecord> merged = greedy_merge_records(
        std::move(chunk), rules(MergeCondition::kFenced, GrouperKind::kFenced, QubitSet({1})));
    EXPECT_EQ(origins(merged), (std::vector<std::int64_t>{0, 1, 2}));
}

TEST_F(RecordRulesTest, AGrouperThatRefusesWhatThePolicyChoseIsARuntimeError) {
    // Every gate takes part, but a diagonal grouper refuses a matrix: the objects fail the same way.
    std::vector<GateRecord> chunk{identity_on({0}, 0)};
    expect_record_error(ErrorType::kRuntimeError, [&] {
        (void)greedy_merge_records(std::move(chunk), rules(MergeCondition::kAny, GrouperKind::kDiagonal));
    });
}

TEST_F(RecordRulesTest, LinearRunsReplaceRunsOfTwoOrMore) {
    std::vector<GateRecord> chunk{identity_on({0}, 0), identity_on({0, 1}, 1), identity_on({2}, 2),
                                  identity_on({5}, 3)};
    const std::vector<GateRecord> runs = linear_runs_records(std::move(chunk), 2);
    EXPECT_EQ(qubit_lists(runs), (std::vector<Qubits>{{0, 1}, {2}, {5}}));
    EXPECT_EQ(origins(runs), (std::vector<std::int64_t>{-1, 2, 3}));
}

TEST_F(RecordRulesTest, NeighbourPassGrowsSeedsOfTheTargetWidth) {
    std::vector<GateRecord> chunk{identity_on({0}, 0), identity_on({0, 1}, 1), identity_on({1}, 2),
                                  identity_on({1, 2}, 3)};
    const std::vector<GateRecord> passed = neighbour_pass_records(std::move(chunk), 2);
    EXPECT_EQ(qubit_lists(passed).front(), (Qubits{0, 1}));
    EXPECT_EQ(origins(passed).front(), -1);
    EXPECT_LT(passed.size(), 4u);
}

}  // namespace
}  // namespace meldix::kernels
