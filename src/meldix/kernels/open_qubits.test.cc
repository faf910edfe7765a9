/*
 * Tests the open-qubit rule: a gate is admitted when all its qubits are open, a refused gate
 * closes its qubits, and reset reopens exactly a group. The parameterised cases all start from the
 * group {0, 1} and probe which of 0 to 3 stay open. Other tests cover extreme and negative labels
 * and repeated qubits in a reset. A recording set checks the exact queries and the single close
 * that admit_or_close makes.
 */
#include "meldix/kernels/open_qubits.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace meldix::kernels {
namespace {

using Qubits = std::vector<Qubit>;
// Extreme labels check that no label range is assumed.
constexpr Qubit kMin = std::numeric_limits<Qubit>::min();
constexpr Qubit kMax = std::numeric_limits<Qubit>::max();

/// The qubits of `candidates` that are open.
Qubits open_among(const OpenQubits& open, const Qubits& candidates) {
    // Candidates are probed in their own order, so each expected list is written in that order.
    Qubits result;
    for (Qubit q : candidates) {
        if (open.contains(q)) result.push_back(q);
    }
    return result;
}

// The gate offered, whether admits returns true, and which of 0..3 are open afterwards.
struct AdmitCase {
    Qubits gate;
    bool admitted;
    Qubits still_open;
};

class OpenQubitsAdmitTest : public ::testing::TestWithParam<AdmitCase> {};

TEST_P(OpenQubitsAdmitTest, AdmitsASubsetAndClosesTheQubitsOfARefusedGate) {
    const AdmitCase& c = GetParam();
    OpenQubits open(Qubits{0, 1});
    EXPECT_EQ(open.admits(c.gate), c.admitted);
    // Probing 2 and 3 as well checks that closing a refused gate never opens a qubit outside the
    // group.
    EXPECT_EQ(open_among(open, {0, 1, 2, 3}), c.still_open);
    EXPECT_EQ(open.any(), !c.still_open.empty());
}

// For {1, 2}, 1 is open and 2 is not, so the gate is refused and close removes 1, leaving {0}; the
// empty gate is admitted and changes nothing.
INSTANTIATE_TEST_SUITE_P(OpenQubitsTest, OpenQubitsAdmitTest,
                         ::testing::Values(AdmitCase{{0}, true, {0, 1}}, AdmitCase{{1, 0}, true, {0, 1}},
                                           AdmitCase{{}, true, {0, 1}}, AdmitCase{{2}, false, {0, 1}},
                                           AdmitCase{{1, 2}, false, {0}}, AdmitCase{{2, 1}, false, {0}},
                                           AdmitCase{{0, 1, 2, 3}, false, {}}));

TEST(OpenQubitsTest, AClosedQubitRefusesEveryLaterGateOnIt) {
    OpenQubits open(Qubits{kMin, 5, kMax});
    // Refused because -7 is outside the group, which also closes kMax, so the next gate on kMax
    // alone is refused.
    EXPECT_FALSE(open.admits(Qubits{kMax, -7}));
    EXPECT_FALSE(open.admits(Qubits{kMax}));
    EXPECT_TRUE(open.admits(Qubits{5, kMin}));
    EXPECT_TRUE(open.any());
    // 6 was never open, so the gate is refused and closes kMin and 5, the last open qubits.
    EXPECT_FALSE(open.admits(Qubits{kMin, 5, 6}));
    EXPECT_FALSE(open.any());
}

TEST(OpenQubitsTest, ResetOpensExactlyTheGroupsQubits) {
    OpenQubits open;
    EXPECT_FALSE(open.any());
    // The repeated 3 is stored once, so one close of 3 below leaves only -2.
    open.reset(Qubits{3, 3, -2});
    EXPECT_EQ(open_among(open, {-2, 0, 3}), (Qubits{-2, 3}));
    open.close(Qubits{3});
    EXPECT_EQ(open_among(open, {-2, 0, 3}), (Qubits{-2}));  // a repeated qubit is one qubit
    open.reset(Qubits{0});
    EXPECT_EQ(open_among(open, {-2, 0, 3}), (Qubits{0}));  // the former group's qubits are closed
}

// A set that notes what the rule asks of it.
struct RecordingSet {
    Qubits open;
    std::vector<std::string> calls;

    // Each query is logged before it is answered, so the test sees exactly which qubits the rule
    // asked.
    bool contains(Qubit q) {
        calls.push_back("contains " + std::to_string(q));
        for (Qubit o : open) {
            if (o == q) return true;
        }
        return false;
    }
    // Logs the whole gate and changes nothing, so a second close would show up as a second entry.
    void close(std::span<const Qubit> qubits) {
        std::string call = "close";
        for (Qubit q : qubits) call += " " + std::to_string(q);
        calls.push_back(call);
    }
};

TEST(OpenQubitsTest, TheRuleAsksUpToTheFirstClosedQubitThenClosesTheWholeGateOnce) {
    RecordingSet refusing{{0, 1}, {}};
    // 1 is open and 4 is not: the rule stops there without asking about 0, then closes all three
    // at once.
    EXPECT_FALSE(admit_or_close(refusing, Qubits{1, 4, 0}));
    EXPECT_EQ(refusing.calls, (std::vector<std::string>{"contains 1", "contains 4", "close 1 4 0"}));

    RecordingSet admitting{{0, 1}, {}};
    EXPECT_TRUE(admit_or_close(admitting, Qubits{1, 0}));
    EXPECT_EQ(admitting.calls, (std::vector<std::string>{"contains 1", "contains 0"}));
}

}  // namespace
}  // namespace meldix::kernels
