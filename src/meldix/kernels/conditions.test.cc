/*
 * Tests the merge rules, grouper admission, candidate ordering and priority names of conditions.h
 * through fake views that log every question they are asked. Each test checks both the answer and
 * the exact sequence of questions, so both order and short cuts are covered. FakeGate splits its
 * qubits into controls and targets at its control count and throws for a count that does not fit.
 * FakeListed throws at its first membership test when it holds no list. Candidates are filtered or
 * sorted in place and compared by their indices.
 */
#include "meldix/kernels/conditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace meldix::kernels {
namespace {

using Qubits = std::vector<Qubit>;
using Log = std::vector<std::string>;

// Views that note every question: on the objects' side each one is an attribute read Python code sees, so the
// order and the short cuts of a rule are part of its behaviour.
struct FakeGate {
    // Shared with the fixture; each entry reads "name.question", so several gates can log into one
    // sequence.
    Log* log;
    std::string name;
    Qubits qubit_list;
    bool is_diagonal = false;
    // The first ctrls qubits are the controls and the rest are the targets.
    std::int64_t ctrls = 0;

    std::span<const Qubit> qubits() const {
        note("qubits");
        return qubit_list;
    }
    bool diagonal() const {
        note("diagonal");
        return is_diagonal;
    }
    std::int64_t nbctrls() const {
        note("nbctrls");
        return ctrls;
    }
    Qubits controls() const {
        note("controls");
        return {qubit_list.begin(), qubit_list.begin() + split()};
    }
    Qubits targets() const {
        note("targets");
        return {qubit_list.begin() + split(), qubit_list.end()};
    }
    bool empty() const {
        note("empty");
        return qubit_list.empty();
    }

private:
    void note(const std::string& question) const { log->push_back(name + "." + question); }
    std::ptrdiff_t split() const {
        // Throws for a negative count or one larger than the qubit list, for example ctrls 2 with
        // a single qubit, before any slice is built.
        if (ctrls < 0 || static_cast<std::size_t>(ctrls) > qubit_list.size()) throw std::invalid_argument("ctrls");
        return static_cast<std::ptrdiff_t>(ctrls);
    }
};

// A qubit set; none throws at its first membership test, as Python's `in None`.
struct FakeListed {
    Log* log;
    std::optional<Qubits> listed;

    bool given() const {
        log->push_back("given");
        // Never throws, even with no list; only contains() does.
        return listed.has_value();
    }
    bool contains(Qubit qubit) const {
        log->push_back("in " + std::to_string(qubit));
        // The question is logged before the throw, so a failing membership test still appears in
        // the log.
        if (!listed) throw std::runtime_error("none");
        return std::find(listed->begin(), listed->end(), qubit) != listed->end();
    }
};

// A candidate as both paths hold one: an index and the qubits read when it was gathered.
struct Candidate {
    std::int64_t index;
    Qubits qubits;
};

std::vector<std::int64_t> indices(const std::vector<Candidate>& candidates) {
    std::vector<std::int64_t> result;
    for (const Candidate& c : candidates) result.push_back(c.index);
    return result;
}

// The records' merge of a group, which these rules never ask.
struct NoMerge {};

class ConditionsTest : public ::testing::Test {
protected:
    // The default name "gate" yields log entries such as "gate.diagonal"; groups and entries pass
    // their own names.
    FakeGate gate(Qubits qubits, bool diagonal = false, std::int64_t ctrls = 0, std::string name = "gate") {
        return {&log, std::move(name), std::move(qubits), diagonal, ctrls};
    }
    FakeListed listed(std::optional<Qubits> qubits) { return {&log, std::move(qubits)}; }
    // Logging "bundler" shows whether admits() got past the rule to the bundler's check.
    auto bundler(bool answer) {
        return [this, answer] {
            log.push_back("bundler");
            return answer;
        };
    }

    Log log;
};

struct TakesPartCase {
    const char* name;
    bool diagonal;
    std::int64_t ctrls;
    std::optional<Qubits> listed;
    bool expected;
    Log questions;
};

class ConditionsPhaseTest : public ConditionsTest, public ::testing::WithParamInterface<TakesPartCase> {};

TEST_P(ConditionsPhaseTest, AsksTheFlagFirstAndTheListOnlyWhenGiven) {
    const TakesPartCase& c = GetParam();
    // Gate qubits are {3, 5, 7}; each case fixes the flag, the list and the questions expected in
    // order.
    EXPECT_EQ(DiagonalGates::takes_part(gate({3, 5, 7}, c.diagonal), listed(c.listed)), c.expected);
    EXPECT_EQ(log, c.questions);
}

// With list {5, 3} the rule asks about 3 first, finds it listed and stops. With an empty list it
// asks about all three qubits and answers false.
INSTANTIATE_TEST_SUITE_P(
    ConditionsTest, ConditionsPhaseTest,
    ::testing::Values(TakesPartCase{"NotDiagonal", false, 0, Qubits{3}, false, {"gate.diagonal"}},
                      TakesPartCase{"NoList", true, 0, std::nullopt, true, {"gate.diagonal", "given"}},
                      TakesPartCase{"StopsAtTheFirstRemoteQubit", true, 0, Qubits{5, 3}, true,
                                    {"gate.diagonal", "given", "gate.qubits", "in 3"}},
                      TakesPartCase{"TouchesNone", true, 0, Qubits{}, false,
                                    {"gate.diagonal", "given", "gate.qubits", "in 3", "in 5", "in 7"}}),
    [](const auto& info) { return std::string(info.param.name); });

class ConditionsControlTest : public ConditionsTest, public ::testing::WithParamInterface<TakesPartCase> {};

TEST_P(ConditionsControlTest, AsksTheControlsFirstAndOnlyTheTargetsOfTheList) {
    const TakesPartCase& c = GetParam();
    EXPECT_EQ(ControlledGates::takes_part(gate({3, 5, 7}, false, c.ctrls), listed(c.listed)), c.expected);
    EXPECT_EQ(log, c.questions);
}

// With ctrls 1 the targets are {5, 7}, and the listed qubit 3 is a control, so the gate takes
// part. With ctrls 2 the only target is 7, which is listed, so one question decides. Uncontrolled
// stops at nbctrls, so the absent list is never asked.
INSTANTIATE_TEST_SUITE_P(
    ConditionsTest, ConditionsControlTest,
    ::testing::Values(TakesPartCase{"Uncontrolled", false, 0, std::nullopt, false, {"gate.nbctrls"}},
                      TakesPartCase{"ControlOnlyQubitAsControl", false, 1, Qubits{3}, true,
                                    {"gate.nbctrls", "gate.targets", "in 5", "in 7"}},
                      TakesPartCase{"ControlOnlyTarget", false, 2, Qubits{7}, false,
                                    {"gate.nbctrls", "gate.targets", "in 7"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConditionsTest, AControlCountBeyondTheQubitsFailsAtTheTargets) {
    // Qubits {3} with ctrls 2 make targets() throw before the list is consulted.
    EXPECT_THROW(ControlledGates::takes_part(gate({3}, false, 2), listed(Qubits{})), std::invalid_argument);
}

TEST_F(ConditionsTest, AMissingListFailsAtItsFirstQuestionOnly) {
    // Gate {1} asks "in 1" of an absent list, which throws.
    EXPECT_THROW(GatesOffTheList::takes_part(gate({1}), listed(std::nullopt)), std::runtime_error);
    // No qubit, no question: a gate without qubits passes even an absent blacklist.
    EXPECT_TRUE(GatesOffTheList::takes_part(gate({}), listed(std::nullopt)));
}

TEST_F(ConditionsTest, AllGatesAsksNothingAndJoinsAnyGroup) {
    const FakeGate controlled = gate({1, 2}, false, 1);
    EXPECT_TRUE(AllGates::takes_part(controlled, listed(std::nullopt)));
    EXPECT_TRUE(AllGates::joins(controlled, gate({3}, false, 0, "group")));
    std::vector<Candidate> candidates{{0, {1}}, {1, {2}}};
    // entry_of throws if it is ever called, so the test shows that AllGates never calls it; the
    // empty log shows that no view was asked.
    AllGates::keep_candidates(candidates, controlled, [](const Candidate&) -> FakeGate { throw std::logic_error(""); },
                              listed(std::nullopt));
    EXPECT_EQ(candidates.size(), 2u);
    EXPECT_TRUE(log.empty());
}

TEST_F(ConditionsTest, TheRulesThatAskTheirListAboutEveryGate) {
    // Without a list in force, these fail at the first gate; the others ask only when one is given.
    EXPECT_FALSE(AllGates::kAsksListAlways);
    EXPECT_TRUE(GatesOffTheList::kAsksListAlways);
    EXPECT_FALSE(DiagonalGates::kAsksListAlways);
    EXPECT_TRUE(ControlledGates::kAsksListAlways);
}

TEST_F(ConditionsTest, BundlerAdmitsAsksTheLimitOnlyForSharedQubits) {
    std::vector<std::size_t> counts;
    // within(limit) builds an exceeds predicate that records every count it receives.
    const auto within = [&](std::size_t limit) {
        return [&counts, limit](std::size_t count) {
            counts.push_back(count);
            return count > limit;
        };
    };
    const Qubits group{1, 2}, shared{2, 3}, apart{4};
    // {1, 2} and {4} share no qubit, so the call returns false before counting and counts stays
    // empty.
    EXPECT_FALSE(bundler_admits(group, apart, within(9)));
    EXPECT_TRUE(counts.empty());
    // {1, 2} and {2, 3} span 3 distinct qubits: 3 > 3 is false, so the gate is admitted. In the
    // next call 3 > 2 rejects it.
    EXPECT_TRUE(bundler_admits(group, shared, within(3)));
    EXPECT_FALSE(bundler_admits(group, shared, within(2)));
    // An empty group admits any gate within the limit, its width counted once per distinct qubit.
    EXPECT_TRUE(bundler_admits({}, apart, within(1)));
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 3, 1}));
}

TEST_F(ConditionsTest, GroupersAskTheirRuleBeforeTheBundler) {
    using OffTheList = Admission<GatesOffTheList, NoMerge>;
    using Diagonals = Admission<DiagonalGates, NoMerge>;
    using Shared = Admission<AllGates, NoMerge>;
    const FakeGate group = gate({}, false, 0, "group");
    // Gate {1, 2} against list {2} asks about 1, then 2, and is fenced off before the bundler. The
    // diagonal gate with no list asks the flag and given() before the bundler. The non-diagonal
    // gate stops at its flag. AllGates adds only the final "bundler".
    EXPECT_FALSE(OffTheList::admits(gate({1, 2}), group, listed(Qubits{2}), bundler(true)));
    EXPECT_TRUE(Diagonals::admits(gate({1}, true), group, listed(std::nullopt), bundler(true)));
    EXPECT_FALSE(Diagonals::admits(gate({1}, false), group, listed(std::nullopt), bundler(true)));
    EXPECT_TRUE(Shared::admits(gate({1}), group, listed(std::nullopt), bundler(true)));
    EXPECT_EQ(log, (Log{"gate.qubits", "in 1", "in 2", "gate.diagonal", "given", "bundler", "gate.diagonal",
                        "bundler"}));
}

TEST_F(ConditionsTest, TheControlledAdmissionComparesTheGroupsControlsFirstOnceTheGroupHoldsAGate) {
    using Controlled = Admission<ControlledGates, NoMerge>;
    // Control {0}, target {5}.
    const FakeGate incoming = gate({0, 5}, false, 1);
    // An empty group is joined without comparing controls.
    EXPECT_TRUE(Controlled::admits(incoming, gate({}, false, 0, "group"), listed(Qubits{}), bundler(true)));
    EXPECT_EQ(log, (Log{"gate.nbctrls", "gate.targets", "in 5", "group.empty", "bundler"}));
    log.clear();
    // The group's controls {1} differ from {0}, so admission fails before the bundler is called.
    EXPECT_FALSE(Controlled::admits(incoming, gate({1, 6}, false, 1, "group"), listed(Qubits{}), bundler(true)));
    EXPECT_EQ(log, (Log{"gate.nbctrls", "gate.targets", "in 5", "group.empty", "group.controls", "gate.controls"}));
    log.clear();
    // The controls {0} match, so the outcome falls to the bundler, which answers false.
    EXPECT_FALSE(Controlled::admits(incoming, gate({0, 6}, false, 1, "group"), listed(Qubits{}), bundler(false)));
    EXPECT_EQ(log.back(), "bundler");
}

TEST_F(ConditionsTest, OffTheListDropsTheCandidatesOnIt) {
    // List {9, 3} drops candidate 1 (holds 3) and candidate 2 (holds 9); candidates 0 and 3 keep
    // their order.
    std::vector<Candidate> candidates{{0, {1, 2}}, {1, {3}}, {2, {4, 9}}, {3, {5}}};
    GatesOffTheList::keep_candidates(candidates, gate({1}),
                                     [](const Candidate&) -> FakeGate { throw std::logic_error(""); },
                                     listed(Qubits{9, 3}));
    EXPECT_EQ(indices(candidates), (std::vector<std::int64_t>{0, 3}));
}

TEST_F(ConditionsTest, ControlledKeepsTheCandidatesOfTheGatesControlsAskingEachCandidateThenTheGate) {
    std::vector<Candidate> candidates{{0, {1, 2}}, {1, {1, 3}}, {2, {4}}};
    const FakeGate incoming = gate({1, 5}, false, 1);
    // Entry 2 has no control, so its controls are {}; entries 0 and 1 have control {1}, the same
    // as the gate, and are kept.
    ControlledGates::keep_candidates(
        candidates, incoming,
        [&](const Candidate& c) { return gate(c.qubits, false, c.index == 2 ? 0 : 1, "entry" + std::to_string(c.index)); },
        listed(std::nullopt));
    EXPECT_EQ(indices(candidates), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(log, (Log{"entry0.controls", "gate.controls", "entry1.controls", "gate.controls", "entry2.controls",
                        "gate.controls"}));
}

TEST_F(ConditionsTest, OrderByPriorityIsStableAndCountsRemoteQubitsEvenForOneCandidate) {
    const Qubits incoming{1, 2};
    std::vector<Candidate> candidates{{0, {1, 7, 8}}, {1, {2}}, {2, {1, 9}}, {3, {2, 6}}};
    // is_remote throws if called, so the adding-cost key must not consult it. The expected order
    // follows from ordering.h's key with the sort kept stable.
    order_by_priority(candidates, Priority::kAddingCost, incoming, [](Qubit) -> bool { throw std::logic_error(""); });
    EXPECT_EQ(indices(candidates), (std::vector<std::int64_t>{1, 2, 3, 0}));

    const FakeListed remote = listed(std::nullopt);
    std::vector<Candidate> one{{0, {1}}};
    // A single candidate under small_groups returns before sorting, so the absent list is never
    // asked.
    order_by_priority(one, Priority::kSmallGroups, incoming, [&](Qubit q) { return remote.contains(q); });
    EXPECT_TRUE(log.empty());
    // Under remote, even one candidate is keyed, and is_remote throws on the absent list.
    EXPECT_THROW(order_by_priority(one, Priority::kRemote, incoming, [&](Qubit q) { return remote.contains(q); }),
                 std::runtime_error);
}

TEST_F(ConditionsTest, PriorityNamesAreAskedInTableOrderAndRemoteOnlyWhenAllowed) {
    std::vector<std::string_view> asked;
    // Clears asked on each call and checks that the index k handed to equals matches the name's
    // slot in the table.
    const auto named = [&](std::string_view text, bool with_remote) {
        asked.clear();
        return priority_named(with_remote, [&](std::string_view name, std::size_t k) {
            EXPECT_EQ(kPriorityNames[k].first, name);
            asked.push_back(name);
            return name == text;
        });
    };
    EXPECT_EQ(named("adding_cost", true), Priority::kAddingCost);
    EXPECT_EQ(asked, (std::vector<std::string_view>{"small_groups", "adding_cost"}));
    // Without with_remote, "remote" is skipped, so only the first two names are asked and none
    // matches.
    EXPECT_EQ(named("remote", false), std::nullopt);
    EXPECT_EQ(asked, (std::vector<std::string_view>{"small_groups", "adding_cost"}));
    EXPECT_EQ(named("remote", true), Priority::kRemote);
    // This equals compares exactly, so a different case matches no name.
    EXPECT_EQ(named("Remote", true), std::nullopt);
    // priority_name gives back the table name of every priority.
    for (const auto& [name, priority] : kPriorityNames) EXPECT_EQ(priority_name(priority), name);
}

}  // namespace
}  // namespace meldix::kernels
