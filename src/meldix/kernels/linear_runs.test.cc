/*
 * Runs linear_runs with a bundler grouper and checks two things: the rewritten gate records, and
 * the order of calls logged in `calls` by LoggedSequenceOps. BundlerOps adds the grouper
 * operations to that logged sequence. Each `new_grouper` copies the fixed limit into a fresh
 * Bundle. `can_group` decides from the qubits the bundle holds so far, and `group` widens them to
 * the union before absorbing the gate.
 */
#include "meldix/kernels/linear_runs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "meldix/kernels/gate_records.test.h"
#include "meldix/kernels/qubits.h"

namespace meldix::kernels {
namespace {

using records::Record;

/// A bundler's group, as the linear policy opens them: it takes any gate while empty, then a gate that shares a
/// qubit with it, as long as their union stays within the limit.
struct Bundle : records::Group {
    std::size_t limit = 0;
};

class BundlerOps : public records::LoggedSequenceOps<Bundle> {
public:
    using Grouper = Bundle;

    BundlerOps(std::size_t limit, std::vector<Record> gates) : LoggedSequenceOps(std::move(gates)), limit_(limit) {}

    Bundle new_grouper() {
        note("new_grouper");
        Bundle bundle;
        bundle.limit = limit_;
        return bundle;
    }
    // An empty bundle still applies the limit, so a gate wider than the limit gives an empty run.
    // With limit 3, a bundle on {0, 1, 2} refuses {2, 3} (union of 4) and {5} (shares nothing).
    bool can_group(Bundle& bundle, Record& gate) {
        // The call is logged before the decision, so the failure test can expect `can_group bad`
        // as the last logged call.
        examine(gate);
        if (!bundle.qubits.empty() && !shares_any(bundle.qubits, gate.qubits)) return false;
        return distinct_count(bundle.qubits, gate.qubits) <= bundle.limit;
    }
    void group(Bundle& bundle, Record& gate, bool left) {
        note("group " + gate.name + (left ? " left" : " right"));
        // Keeping the union means each later `can_group` measures against every qubit the run has
        // taken.
        const QubitVector united = union_qubits(bundle.qubits, gate.qubits);
        bundle.qubits.assign(united.begin(), united.end());
        bundle.absorb(gate, left);
    }

private:
    std::size_t limit_;
};
static_assert(LinearRunsOps<BundlerOps>);

struct RunCase {
    std::string name;
    std::size_t limit;
    std::vector<Record> gates, expected;
};

class LinearRunsExampleTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(LinearRunsExampleTest, RewritesTheSequence) {
    const RunCase& c = GetParam();
    BundlerOps ops(c.limit, c.gates);
    linear_runs(ops);
    EXPECT_EQ(ops.records, c.expected);
}

// Each case's name also names its test instance. In AMergedGateIsNotRevisited, c's bundle refuses
// d. Once the removal leaves d last, no run starts at it, so d never joins group(b*a).
INSTANTIATE_TEST_SUITE_P(
    LinearRunsTest, LinearRunsExampleTest,
    ::testing::Values(RunCase{"EmptySequence", 3, {}, {}}, RunCase{"OneGate", 3, {{"a", {0}}}, {{"a", {0}}}},
                      RunCase{"TheGateThatEndsARunStartsTheNext",
                              3,
                              {{"a", {0, 1}}, {"b", {1, 2}}, {"c", {2, 3}}, {"d", {3, 4}}},
                              {{"group(b*a)", {0, 1, 2}}, {"group(d*c)", {2, 3, 4}}}},
                      RunCase{"ARunOfOneGateLeavesTheGateItself",
                              3,
                              {{"a", {0}}, {"b", {1}}, {"c", {1}}},
                              {{"a", {0}}, {"group(c*b)", {1}}}},
                      RunCase{"AGateWiderThanTheLimitStaysAndBreaksRuns",
                              4,
                              {{"a", {0, 1}}, {"b", {1}}, {"w", {0, 1, 2, 3, 4}}, {"c", {4}}, {"d", {4, 5}}},
                              {{"group(b*a)", {0, 1}}, {"w", {0, 1, 2, 3, 4}}, {"group(d*c)", {4, 5}}}},
                      RunCase{"AMergedGateIsNotRevisited",
                              4,
                              {{"a", {0}}, {"b", {0}}, {"c", {1}}, {"d", {0}}},
                              {{"group(b*a)", {0}}, {"c", {1}}, {"d", {0}}}},
                      RunCase{"ARunReachingTheEndEndsThePass",
                              2,
                              {{"a", {1}}, {"b", {0, 1}}, {"c", {1, 0}}},
                              {{"group(c*b*a)", {1, 0}}}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// b shares no qubit with a's bundle, so the next run reads b again as `gate 1`. That run ends at
// the sequence's end, so `remove 2..3` takes only c.
TEST(LinearRunsTest, EachRunOpensAGrouperAndReadsAgainTheGateThatEndedThePreviousRun) {
    BundlerOps ops(3, {{"a", {0}}, {"b", {1}}, {"c", {1}}});
    linear_runs(ops);
    const std::vector<std::string> expected = {"size",         "new_grouper",  "gate 0",       "can_group a",
                                               "group a left", "gate 1",       "can_group b",  "new_grouper",
                                               "gate 1",       "can_group b",  "group b left", "gate 2",
                                               "can_group c",  "group c left", "replace 1",    "remove 2..3"};
    EXPECT_EQ(ops.calls, expected);
}

// With limit 2, a's bundle refuses w, and so does the empty one. The next start is then the last
// position, so the loop ends with no `new_grouper` for b.
TEST(LinearRunsTest, AGateRefusedByAnEmptyGrouperEndsAnEmptyRunAndNoRunStartsAtTheLastGate) {
    BundlerOps ops(2, {{"a", {0}}, {"w", {0, 1, 2}}, {"b", {2}}});
    linear_runs(ops);
    const std::vector<std::string> expected = {"size",   "new_grouper", "gate 0",      "can_group a", "group a left",
                                               "gate 1", "can_group w", "new_grouper", "gate 1",      "can_group w"};
    EXPECT_EQ(ops.calls, expected);
    EXPECT_EQ(ops.records, (std::vector<Record>{{"a", {0}}, {"w", {0, 1, 2}}, {"b", {2}}}));
}

// The second run throws at `can_group bad`. group(b*a) is already in place, but c stays as it was
// because that run never reached `replace`.
TEST(LinearRunsTest, AFailureKeepsTheRunsMergedBeforeAndLeavesTheFailingRunAsItWas) {
    BundlerOps ops(4, {{"a", {0}}, {"b", {0}}, {"c", {1}}, {"bad", {1}}, {"d", {2}}});
    ops.failing = "bad";
    EXPECT_THROW(linear_runs(ops), std::runtime_error);
    EXPECT_EQ(ops.records, (std::vector<Record>{{"group(b*a)", {0}}, {"c", {1}}, {"bad", {1}}, {"d", {2}}}));
    EXPECT_EQ(ops.calls.back(), "can_group bad");
}

}  // namespace
}  // namespace meldix::kernels
