#include "meldix/kernels/diagonal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "meldix/kernels/qubits.h"
#include "meldix/kernels/reference.test.h"

namespace meldix::kernels {
namespace {

using namespace reference;

Qubits merged_order(const Qubits& group, const Qubits& gate) {
    const QubitVector merged = union_old_shared_new(group, gate);
    return Qubits(merged.begin(), merged.end());
}

/// Runs the kernel on an output pre-filled with NaN, so an entry it skips cannot pass unnoticed.
Diagonal run_kernel(const Diagonal& a, const Qubits& group, const Diagonal& g, const Qubits& gate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Diagonal out(std::size_t{1} << merged_order(group, gate).size(), Complex{nan, nan});
    diagonal_product(a.data(), group, g.data(), gate, out.data());
    return out;
}

void expect_diagonal_near(const Diagonal& actual, const Diagonal& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t x = 0; x < actual.size(); ++x) {
        ASSERT_LE(std::abs(actual[x] - expected[x]), 1e-12 * (1.0 + std::abs(expected[x])))
            << "at " << x << ": " << actual[x] << " instead of " << expected[x];
    }
}

// --- Hand-worked merges: the expected entries are written from the bits of x, without any embedding code ---

struct WorkedCase {
    std::string name;
    Qubits group, gate, merged;
    /// Entry x of the product, from A, G and the bits of x.
    std::function<Complex(const Diagonal&, const Diagonal&, std::size_t)> entry;
};

void PrintTo(const WorkedCase& c, std::ostream* os) { *os << c.name; }

std::size_t bit(std::size_t x, int from_bottom) { return (x >> from_bottom) & 1; }

std::vector<WorkedCase> worked_cases() {
    return {
        // x = 4 b0 + 2 b1 + b2
        {"SharesOneQubit",
         {0, 1},
         {1, 2},
         {0, 1, 2},
         [](auto& a, auto& g, std::size_t x) {
             const std::size_t b0 = bit(x, 2), b1 = bit(x, 1), b2 = bit(x, 0);
             return a[2 * b0 + b1] * g[2 * b1 + b2];
         }},
        // Same qubits in another order: the gate's order wins. x = 2 b0 + b2
        {"SameQubitsReordered",
         {2, 0},
         {0, 2},
         {0, 2},
         [](auto& a, auto& g, std::size_t x) {
             const std::size_t b0 = bit(x, 1), b2 = bit(x, 0);
             return a[2 * b2 + b0] * g[x];
         }},
        // A gate on part of the group moves its qubits to the end. x = 4 b0 + 2 b2 + b1
        {"SubsetMovesToTheEnd",
         {0, 1, 2},
         {1},
         {0, 2, 1},
         [](auto& a, auto& g, std::size_t x) {
             const std::size_t b0 = bit(x, 2), b2 = bit(x, 1), b1 = bit(x, 0);
             return a[4 * b0 + 2 * b1 + b2] * g[b1];
         }},
        // The gate's new qubits precede its shared one in the gate: they still come last. x = 4 b0 + 2 b1 + b2
        {"NewQubitBeforeSharedOne",
         {0, 1},
         {2, 1},
         {0, 1, 2},
         [](auto& a, auto& g, std::size_t x) {
             const std::size_t b0 = bit(x, 2), b1 = bit(x, 1), b2 = bit(x, 0);
             return a[2 * b0 + b1] * g[2 * b2 + b1];
         }},
        {"Disjoint", {5, 3}, {7}, {5, 3, 7}, [](auto& a, auto& g, std::size_t x) { return a[x >> 1] * g[x & 1]; }},
        {"ScalarGate", {2, 8}, {}, {2, 8}, [](auto& a, auto& g, std::size_t x) { return a[x] * g[0]; }},
        {"ScalarGroup", {}, {3, 1}, {3, 1}, [](auto& a, auto& g, std::size_t x) { return a[0] * g[x]; }},
        {"BothScalar", {}, {}, {}, [](auto& a, auto& g, std::size_t) { return a[0] * g[0]; }},
    };
}

class DiagonalWorkedTest : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(DiagonalWorkedTest, MatchesHandWorkedEntriesAndDenseProduct) {
    const WorkedCase& c = GetParam();
    ASSERT_EQ(merged_order(c.group, c.gate), c.merged);
    std::mt19937_64 rng(42);
    const Diagonal a = random_diagonal(std::size_t{1} << c.group.size(), rng);
    const Diagonal g = random_diagonal(std::size_t{1} << c.gate.size(), rng);
    Diagonal expected(std::size_t{1} << c.merged.size());
    for (std::size_t x = 0; x < expected.size(); ++x) expected[x] = c.entry(a, g, x);
    expect_diagonal_near(run_kernel(a, c.group, g, c.gate), expected);
    // The dense reference used below agrees with the hand-worked entries.
    expect_diagonal_near(diagonal_of_product(a, c.group, g, c.gate, c.merged), expected);
}

INSTANTIATE_TEST_SUITE_P(Diagonal, DiagonalWorkedTest, ::testing::ValuesIn(worked_cases()),
                         [](const auto& info) { return info.param.name; });

// A controlled diagonal gate, handed over as its full diagonal: ones wherever its control is 0.
TEST(DiagonalTest, ControlledGateLeavesEntriesWithControlUnsetAlone) {
    const Complex u(0.6, 0.8), v(0.0, -1.0);
    const Diagonal a = {Complex(1, 2), Complex(3, 4), Complex(5, 6), Complex(7, 8)};
    const Diagonal g = {1.0, 1.0, u, v};  // control 1, target 2
    const Diagonal expected = {a[0], a[0], a[1] * u, a[1] * v, a[2], a[2], a[3] * u, a[3] * v};
    expect_diagonal_near(run_kernel(a, {0, 1}, g, {1, 2}), expected);
}

TEST(DiagonalTest, BothInputsMayBeOneBuffer) {
    const Diagonal a = {Complex(1, 1), Complex(0, 2)};
    Diagonal out(2);
    diagonal_product(a.data(), Qubits{4}, a.data(), Qubits{4}, out.data());
    expect_diagonal_near(out, {a[0] * a[0], a[1] * a[1]});
}

// --- Random merges: labels anywhere in the int64 range, qubits shared in random positions ---

class DiagonalRandomTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(DiagonalRandomTest, MatchesDenseProduct) {
    const RandomCase& c = GetParam();
    std::mt19937_64 rng(c.seed);
    const auto [group, gate] = random_lists(c, rng);
    const Diagonal a = random_diagonal(std::size_t{1} << group.size(), rng);
    const Diagonal g = random_diagonal(std::size_t{1} << gate.size(), rng);
    expect_diagonal_near(run_kernel(a, group, g, gate),
                         diagonal_of_product(a, group, g, gate, merged_order(group, gate)));
}

INSTANTIATE_TEST_SUITE_P(Diagonal, DiagonalRandomTest,
                         ::testing::Values(RandomCase{1, 1, 1, 1}, RandomCase{3, 2, 1, 2}, RandomCase{4, 3, 2, 3},
                                           RandomCase{5, 3, 1, 4}, RandomCase{4, 4, 4, 5}, RandomCase{5, 3, 0, 6},
                                           RandomCase{3, 5, 3, 7}, RandomCase{2, 6, 1, 8}, RandomCase{0, 4, 0, 9},
                                           RandomCase{5, 0, 0, 10}, RandomCase{6, 3, 2, 11}, RandomCase{3, 6, 2, 12},
                                           // just over the bits the kernel's offset table covers
                                           RandomCase{6, 4, 1, 13}));

// The gate's new qubits read as one run of G when they end the gate's list in order, and bit by bit otherwise:
// both ways give the same entries.
TEST(DiagonalTest, NewQubitsAtTheGateEndOrNot) {
    std::mt19937_64 rng(5);
    const Qubits group = {3, 0, 6};
    const Diagonal a = random_diagonal(8, rng), g = random_diagonal(16, rng);
    for (const Qubits& gate : {Qubits{0, 3, 8, 9}, Qubits{8, 0, 9, 3}, Qubits{9, 8, 0, 3}, Qubits{0, 9, 3, 8}}) {
        SCOPED_TRACE(::testing::PrintToString(gate));
        expect_diagonal_near(run_kernel(a, group, g, gate),
                             diagonal_of_product(a, group, g, gate, merged_order(group, gate)));
    }
}

// Wide unions, too wide for the dense reference: every entry (or a sample) is checked against the definition,
// one basis state at a time.
TEST(DiagonalTest, WideUnionsMatchTheDefinition) {
    struct Wide {
        RandomCase sizes;
        std::size_t samples;  // 0: every entry
    };
    for (const Wide& w : {Wide{{12, 6, 2, 21}, 0}, Wide{{10, 10, 0, 22}, 3000}, Wide{{18, 6, 3, 23}, 3000}}) {
        SCOPED_TRACE(::testing::PrintToString(w.sizes));
        std::mt19937_64 rng(w.sizes.seed);
        const auto [group, gate] = random_lists(w.sizes, rng);
        const Qubits merged = merged_order(group, gate);
        const Diagonal a = random_diagonal(std::size_t{1} << group.size(), rng);
        const Diagonal g = random_diagonal(std::size_t{1} << gate.size(), rng);
        const Diagonal got = run_kernel(a, group, g, gate);
        std::uniform_int_distribution<std::size_t> index(0, got.size() - 1);
        const std::size_t count = w.samples ? w.samples : got.size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t x = w.samples ? index(rng) : i;
            const Complex expected = a[sub_index(x, group, merged)] * g[sub_index(x, gate, merged)];
            ASSERT_LE(std::abs(got[x] - expected), 1e-12 * (1.0 + std::abs(expected))) << "at " << x;
        }
    }
}

TEST(DiagonalTest, RejectsUnionsBeyondTheLargestArray) {
    // Thrown before any array is read, so no 2^29-entry buffers are needed.
    Qubits group(kMaxDiagonalQubits - 1), gate = {-1, -2, 0};
    std::iota(group.begin(), group.end(), 0);
    EXPECT_THROW(diagonal_product(nullptr, group, nullptr, gate, nullptr), std::length_error);
    Qubits wide(kMaxDiagonalQubits + 1);
    std::iota(wide.begin(), wide.end(), 0);
    EXPECT_THROW(diagonal_product(nullptr, wide, nullptr, {}, nullptr), std::length_error);
    EXPECT_THROW(diagonal_product(nullptr, {}, nullptr, wide, nullptr), std::length_error);
    // A gate inside a wide group adds nothing: still too wide only because of the group.
    EXPECT_THROW(diagonal_product(nullptr, wide, nullptr, Qubits{3}, nullptr), std::length_error);
}

}  // namespace
}  // namespace meldix::kernels
