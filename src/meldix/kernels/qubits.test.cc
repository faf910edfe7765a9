/*
 * Checks the qubit-list helpers: the two orders of a group's and a gate's union, QubitVector's
 * storage across copies and moves, and the counting and membership queries. The two union suites
 * share one case type, and each suite states its own order. The type's extremes appear in several
 * groups of checks, so no value in the range is tested apart from the rest.
 */
#include "meldix/kernels/qubits.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

namespace meldix::kernels {
namespace {

using Qubits = std::vector<Qubit>;
constexpr Qubit kMin = std::numeric_limits<Qubit>::min();
constexpr Qubit kMax = std::numeric_limits<Qubit>::max();

// One case for both union suites: the group's qubits, the gate's qubits, and the list that the
// function under test must return.
struct UnionCase {
    Qubits group, gate, expected;
};

class QubitsUnionTest : public ::testing::TestWithParam<UnionCase> {};

// For {5,3} and {9,3,-2,5}, the union keeps 5 and 3 and appends the unseen 9 and -2, giving
// {5,3,9,-2}. distinct_count must agree with that length, 4.
TEST_P(QubitsUnionTest, GroupFirstThenNewGateQubitsInGateOrder) {
    const UnionCase& c = GetParam();
    const QubitVector united = union_qubits(c.group, c.gate);
    EXPECT_EQ(Qubits(united.begin(), united.end()), c.expected);
    EXPECT_EQ(distinct_count(c.group, c.gate), c.expected.size());
}

INSTANTIATE_TEST_SUITE_P(QubitsTest, QubitsUnionTest,
                         ::testing::Values(UnionCase{{0, 1}, {1, 2}, {0, 1, 2}}, UnionCase{{0, 1}, {2, 1}, {0, 1, 2}},
                                           UnionCase{{5, 3}, {9, 3, -2, 5}, {5, 3, 9, -2}},
                                           UnionCase{{1, 0}, {0, 1}, {1, 0}}, UnionCase{{}, {4, 2}, {4, 2}},
                                           UnionCase{{4, 2}, {}, {4, 2}}, UnionCase{{}, {}, {}},
                                           UnionCase{{kMin, kMax}, {kMax, 0}, {kMin, kMax, 0}}));

class QubitsOldSharedNewTest : public ::testing::TestWithParam<UnionCase> {};

// For {5,3,8} and {9,8,-2,5}, 3 is the group's alone, 8 and 5 are shared in the gate's order, and
// 9 and -2 are new, giving {3,8,5,9,-2}.
TEST_P(QubitsOldSharedNewTest, GroupOnlyThenSharedThenNewTheLastTwoInGateOrder) {
    const UnionCase& c = GetParam();
    const QubitVector united = union_old_shared_new(c.group, c.gate);
    EXPECT_EQ(Qubits(united.begin(), united.end()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(QubitsTest, QubitsOldSharedNewTest,
                         ::testing::Values(UnionCase{{0, 1}, {1, 2}, {0, 1, 2}}, UnionCase{{2, 0}, {0, 2}, {0, 2}},
                                           UnionCase{{0, 1, 2}, {1}, {0, 2, 1}}, UnionCase{{0, 1}, {2, 1}, {0, 1, 2}},
                                           UnionCase{{5, 3, 8}, {9, 8, -2, 5}, {3, 8, 5, 9, -2}},
                                           UnionCase{{}, {4, 2}, {4, 2}}, UnionCase{{4, 2}, {}, {4, 2}},
                                           UnionCase{{}, {}, {}},
                                           UnionCase{{kMin, 0, kMax}, {kMax, 7, kMin}, {0, kMax, kMin, 7}}));

TEST(QubitsTest, QubitVectorSpillsToTheHeapAndKeepsItsValues) {
    QubitVector values;
    // Distinct multiples of 3 make any lost, shifted or stale element show in the index check
    // below.
    for (Qubit q = 0; q < 20; ++q) values.push_back(q * 3);
    ASSERT_EQ(values.size(), 20u);
    for (Qubit q = 0; q < 20; ++q) EXPECT_EQ(values[static_cast<std::size_t>(q)], q * 3);
    QubitVector copy = values, small{1, 2};
    QubitVector moved = std::move(copy), moved_small = std::move(small);
    EXPECT_EQ(moved, values);
    EXPECT_EQ(moved_small, (QubitVector{1, 2}));
    // Both the heap-backed source and the inline source must be left empty after the move.
    EXPECT_TRUE(copy.empty() && small.empty());
    // Copy-assigns an inline vector onto a heap one, whose twenty values must go.
    moved = moved_small;
    EXPECT_EQ(moved, (QubitVector{1, 2}));
    QubitVector target = values;
    target = QubitVector(values.begin(), values.end());  // heap onto heap: the sanitizer's leak check sees the old
    EXPECT_EQ(target, values);
    target = std::move(moved_small);  // inline onto heap
    EXPECT_EQ(target, (QubitVector{1, 2}));
}

TEST(QubitsTest, DistinctCountCountsRepeatsWithinAListOnce) {
    // A repeat counts once whether it falls within one list or across both.
    EXPECT_EQ(distinct_count(Qubits{3, 3}, Qubits{3}), 1u);
    EXPECT_EQ(distinct_count(Qubits{}, Qubits{1, 2, 1}), 2u);
}

TEST(QubitsTest, AllDistinct) {
    EXPECT_TRUE(all_distinct({}));
    EXPECT_TRUE(all_distinct(Qubits{kMin, -1, 0, kMax}));
    EXPECT_FALSE(all_distinct(Qubits{3, 3}));
    EXPECT_FALSE(all_distinct(Qubits{0, 3, 3}));
    EXPECT_FALSE(all_distinct(Qubits{3, 1, 3}));
    EXPECT_FALSE(all_distinct(Qubits{-7, 2, 9, -7}));
    // Long lists go through a different path.
    Qubits many(100);
    // Fills the list with -50 through 49, all distinct.
    std::iota(many.begin(), many.end(), -50);
    EXPECT_TRUE(all_distinct(many));
    many[99] = many[0];
    EXPECT_FALSE(all_distinct(many));
    // Restoring 49 leaves only the next repeat, 0 at positions 50 and 51.
    many[99] = 49;
    many[51] = many[50];  // adjacent once sorted, and in place
    EXPECT_FALSE(all_distinct(many));
}

TEST(QubitsTest, SharesAny) {
    // An empty list on either side shares nothing. Finding kMin second in {kMax,kMin} shows that
    // position does not matter.
    EXPECT_TRUE(shares_any(Qubits{0, 1}, Qubits{5, 1}));
    EXPECT_FALSE(shares_any(Qubits{0, 1}, Qubits{2}));
    EXPECT_FALSE(shares_any(Qubits{}, Qubits{2}));
    EXPECT_FALSE(shares_any(Qubits{2}, Qubits{}));
    EXPECT_TRUE(shares_any(Qubits{kMin}, Qubits{kMax, kMin}));
}

TEST(QubitsTest, CountOutside) {
    // Counts the first list's qubits that are missing from the second. {4,5} gives 1 (for 5), an
    // empty second list gives all of the first, and an empty first list gives 0.
    EXPECT_EQ(count_outside(Qubits{1, 2, 3}, Qubits{1, 2, 3, 4}), 0u);
    EXPECT_EQ(count_outside(Qubits{4, 5}, Qubits{1, 2, 3, 4}), 1u);
    EXPECT_EQ(count_outside(Qubits{7, 8}, Qubits{}), 2u);
    EXPECT_EQ(count_outside(Qubits{}, Qubits{1}), 0u);
}

}  // namespace
}  // namespace meldix::kernels
