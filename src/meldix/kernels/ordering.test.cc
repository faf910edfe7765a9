#include "meldix/kernels/ordering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace meldix::kernels {
namespace {

using Qubits = std::vector<Qubit>;

struct Candidate {
    int index;  ///< the order in which it was gathered
    Qubits qubits;
};

std::vector<int> indices(const std::vector<Candidate>& candidates) {
    std::vector<int> out;
    for (const Candidate& c : candidates) out.push_back(c.index);
    return out;
}

// A remote set as a list, with a log of what was asked.
struct Remote {
    Qubits qubits;
    mutable Qubits asked;
    bool operator()(Qubit qubit) const {
        asked.push_back(qubit);
        return std::find(qubits.begin(), qubits.end(), qubit) != qubits.end();
    }
};

struct KeyCase {
    std::string name;
    Priority priority;
    Qubits qubits, gate, remote;
    std::size_t expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class OrderingKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(OrderingKeyTest, KeyOfOneCandidate) {
    const KeyCase& c = GetParam();
    Remote remote{c.remote, {}};
    EXPECT_EQ(priority_key(c.priority, c.qubits, c.gate, remote), c.expected);
    // Only the remote priority asks, once per qubit of the candidate in its order (the gate's are never asked).
    EXPECT_EQ(remote.asked, c.priority == Priority::kRemote ? c.qubits : Qubits{});
}

INSTANTIATE_TEST_SUITE_P(
    OrderingTest, OrderingKeyTest,
    ::testing::Values(
        // Small groups: the candidate's size, whatever the gate and the remote qubits.
        KeyCase{"SmallGroupsSize", Priority::kSmallGroups, {4, 1, 7}, {1}, {4}, 3},
        KeyCase{"SmallGroupsEmpty", Priority::kSmallGroups, {}, {1, 2}, {}, 0},
        // Adding cost: the candidate's qubits outside the gate, the gate's own extra qubits not counted.
        KeyCase{"AddingCostSomeOutside", Priority::kAddingCost, {0, 1, 2, 3}, {2, 0, 9}, {1}, 2},
        KeyCase{"AddingCostAllInside", Priority::kAddingCost, {3, 5}, {5, 6, 3}, {}, 0},
        KeyCase{"AddingCostNoneInside", Priority::kAddingCost, {3, 5}, {}, {}, 2},
        KeyCase{"AddingCostNegativeAndExtremeQubits",
                Priority::kAddingCost,
                {-1, std::numeric_limits<Qubit>::max(), std::numeric_limits<Qubit>::min()},
                {std::numeric_limits<Qubit>::min()},
                {},
                2},
        // Remote: the candidate's remote qubits, whether or not the gate acts on them.
        KeyCase{"RemoteCounted", Priority::kRemote, {0, 1, 2, 3}, {0}, {3, 0, 8}, 2},
        KeyCase{"RemoteNone", Priority::kRemote, {0, 1}, {0, 1}, {5}, 0},
        KeyCase{"RemoteEmptyCandidate", Priority::kRemote, {}, {0}, {0}, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST(OrderingTest, RemoteKeyPropagatesAFailingMembershipTest) {
    // A membership test that runs code of its own may fail: the failure reaches the caller, after the qubits
    // before the failing one were asked.
    Qubits asked;
    const auto failing = [&](Qubit qubit) -> bool {
        asked.push_back(qubit);
        if (qubit == 2) throw std::runtime_error("membership failed");
        return false;
    };
    EXPECT_THROW(priority_key(Priority::kRemote, Qubits{1, 2, 3}, Qubits{}, failing), std::runtime_error);
    EXPECT_EQ(asked, (Qubits{1, 2}));
}

struct OrderCase {
    std::string name;
    Priority priority;
    std::vector<Candidate> candidates;
    Qubits gate, remote;
    std::vector<int> expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OrderingSortTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderingSortTest, CandidatesInPriorityOrderTiesAsGathered) {
    const OrderCase& c = GetParam();
    std::vector<Candidate> candidates = c.candidates;
    const Remote remote{c.remote, {}};
    sort_by_key(candidates,
                [&](const Candidate& x) { return priority_key(c.priority, x.qubits, c.gate, remote); });
    EXPECT_EQ(indices(candidates), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    OrderingTest, OrderingSortTest,
    ::testing::Values(
        OrderCase{"SmallGroups",
                  Priority::kSmallGroups,
                  {{0, {0, 1, 2}}, {1, {3}}, {2, {4, 5}}, {3, {6}}},
                  {0, 3},
                  {},
                  {1, 3, 2, 0}},
        // The largest candidate adds nothing: it comes first under adding cost, last under small groups.
        OrderCase{"AddingCostPrefersCoveredOverSmall",
                  Priority::kAddingCost,
                  {{0, {7}}, {1, {0, 1, 2}}, {2, {1, 8}}},
                  {0, 1, 2},
                  {},
                  {1, 0, 2}},
        OrderCase{"SmallGroupsOnTheSameCandidates",
                  Priority::kSmallGroups,
                  {{0, {7}}, {1, {0, 1, 2}}, {2, {1, 8}}},
                  {0, 1, 2},
                  {},
                  {0, 2, 1}},
        OrderCase{"RemoteFewestRemoteFirst",
                  Priority::kRemote,
                  {{0, {0, 1}}, {1, {2, 3}}, {2, {4}}, {3, {1, 5}}},
                  {1},
                  {0, 1, 3},
                  {2, 1, 3, 0}},
        // Every key equal: the gathered order, whatever the priority.
        OrderCase{"AllTiedKeepGatheredOrder",
                  Priority::kAddingCost,
                  {{0, {1, 9}}, {1, {2, 9}}, {2, {3, 9}}, {3, {4, 9}}},
                  {9},
                  {},
                  {0, 1, 2, 3}},
        OrderCase{"TiesAmongOthersKeepGatheredOrder",
                  Priority::kSmallGroups,
                  {{0, {1, 2}}, {1, {3}}, {2, {4, 5}}, {3, {6}}, {4, {7, 8}}, {5, {9}}},
                  {},
                  {},
                  {1, 3, 5, 0, 2, 4}},
        OrderCase{"AlreadySorted", Priority::kSmallGroups, {{0, {1}}, {1, {2, 3}}}, {}, {}, {0, 1}},
        OrderCase{"Reversed", Priority::kSmallGroups, {{0, {1, 2, 3}}, {1, {2, 3}}, {2, {3}}}, {}, {}, {2, 1, 0}},
        OrderCase{"One", Priority::kRemote, {{0, {1}}}, {}, {1}, {0}},
        OrderCase{"None", Priority::kSmallGroups, {}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(OrderingTest, KeysAreComputedOnceEachInGatheredOrderBeforeAnyMove) {
    // The key of the i-th call is a countdown: had the sort asked again after moving items, or asked in another
    // order, the result would differ from the plain reversal.
    std::vector<int> items{10, 11, 12, 13, 14};
    std::vector<int> seen;
    std::size_t next = items.size();
    sort_by_key(items, [&](int item) {
        seen.push_back(item);
        return next--;
    });
    EXPECT_EQ(seen, (std::vector<int>{10, 11, 12, 13, 14}));
    EXPECT_EQ(items, (std::vector<int>{14, 13, 12, 11, 10}));
}

TEST(OrderingTest, RemoteMembershipAskedForEveryCandidateEvenAlone) {
    // The callers run the remote key for a single candidate too (its membership test may fail): the sort asks
    // the key of every item, one included.
    std::vector<Candidate> one{{0, {4, 2}}};
    Remote remote{{2}, {}};
    sort_by_key(one, [&](const Candidate& c) { return priority_key(Priority::kRemote, c.qubits, Qubits{}, remote); });
    EXPECT_EQ(remote.asked, (Qubits{4, 2}));
}

TEST(OrderingTest, MatchesAStableSortOnRandomKeys) {
    // Few distinct keys, so that ties are common; extreme keys included.
    std::mt19937_64 rng(23);
    const std::vector<std::size_t> values{0, 1, 2, std::numeric_limits<std::size_t>::max()};
    for (std::size_t size : {0u, 1u, 2u, 3u, 7u, 16u, 33u}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::pair<std::size_t, int>> items;
            for (std::size_t i = 0; i < size; ++i) items.emplace_back(values[rng() % values.size()], static_cast<int>(i));
            std::vector<std::pair<std::size_t, int>> expected = items;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            sort_by_key(items, [](const std::pair<std::size_t, int>& item) { return item.first; });
            ASSERT_EQ(items, expected) << "size " << size << ", round " << round;
        }
    }
}

TEST(OrderingTest, SortsMoveOnlyItems) {
    // Candidates own their qubit lists: the sort swaps them, never copies, and loses none.
    std::vector<std::unique_ptr<int>> items;
    for (int v : {3, 1, 2, 1}) items.push_back(std::make_unique<int>(v));
    const int* second_one = items[3].get();
    sort_by_key(items, [](const std::unique_ptr<int>& item) { return static_cast<std::size_t>(*item); });
    std::vector<int> values;
    for (const auto& item : items) values.push_back(*item);
    EXPECT_EQ(values, (std::vector<int>{1, 1, 2, 3}));
    EXPECT_EQ(items[1].get(), second_one);
}

}  // namespace
}  // namespace meldix::kernels
