#include "meldix/kernels/embed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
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

Matrix expected_product(Side side, const Matrix& a, const Qubits& group, const Matrix& g, const Qubits& gate) {
    const QubitVector united = union_qubits(group, gate);
    const Qubits all(united.begin(), united.end());
    const Matrix ea = embed(a, group, all), eg = embed(g, gate, all);
    return side == Side::kRight ? multiply(ea, eg) : multiply(eg, ea);
}

/// Runs the kernel on an output pre-filled with NaN, so an element it skips cannot pass unnoticed: on the code
/// path of `isa`, or the one embed_product picks when none is given.
Matrix run_kernel(Side side, const Matrix& a, const Qubits& group, const Matrix& g, const Qubits& gate,
                  std::optional<detail::Isa> isa = std::nullopt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Matrix out(std::size_t{1} << union_qubits(group, gate).size(), Complex{nan, nan});
    if (isa) {
        detail::embed_product_with(*isa, side, a.data.data(), group, g.data.data(), gate, out.data.data());
    } else {
        embed_product(side, a.data.data(), group, g.data.data(), gate, out.data.data());
    }
    return out;
}

/// Every code path this machine can run; the result must not depend on which one embed_product picks.
std::vector<std::optional<detail::Isa>> code_paths() {
    std::vector<std::optional<detail::Isa>> paths = {std::nullopt, detail::Isa::kBaseline};
    if (detail::isa_available(detail::Isa::kAvx)) paths.push_back(detail::Isa::kAvx);
    return paths;
}

std::string path_name(std::optional<detail::Isa> isa) {
    if (!isa) return "embed_product";
    return *isa == detail::Isa::kAvx ? "avx" : "baseline";
}

void expect_matrix_near(const Matrix& actual, const Matrix& expected) {
    ASSERT_EQ(actual.dim, expected.dim);
    for (std::size_t r = 0; r < actual.dim; ++r) {
        for (std::size_t c = 0; c < actual.dim; ++c) {
            const Complex x = actual(r, c), y = expected(r, c);
            ASSERT_LE(std::abs(x - y), 1e-12 * (1.0 + std::abs(y)))
                << "at (" << r << ", " << c << "): " << x << " instead of " << y;
        }
    }
}

std::string side_name(Side side) { return side == Side::kLeft ? "Left" : "Right"; }

// --- Hand-picked merges, checked against the explicit embedding and against closed forms ---

struct MergeCase {
    std::string name;
    Qubits group, gate;
    /// The expected product for kRight and kLeft, written without any embedding code.
    std::function<Matrix(const Matrix&, const Matrix&)> right, left;
};

Matrix swap4() {
    Matrix s(4);
    s(0, 0) = s(1, 2) = s(2, 1) = s(3, 3) = 1.0;
    return s;
}

std::vector<MergeCase> merge_cases() {
    const Matrix i2 = identity(2), s = swap4();
    const auto scaled = [](const Matrix& m, Complex f) {
        Matrix out = m;
        for (Complex& z : out.data) z *= f;
        return out;
    };
    return {
        {"SharesOneQubit",
         {0, 1},
         {1, 2},
         [=](auto& a, auto& g) { return multiply(kron(a, i2), kron(i2, g)); },
         [=](auto& a, auto& g) { return multiply(kron(i2, g), kron(a, i2)); }},
        {"Disjoint",
         {5, 3},
         {7},
         [](auto& a, auto& g) { return kron(a, g); },
         [](auto& a, auto& g) { return kron(a, g); }},
        {"SameQubitsSameOrder",
         {4, 9},
         {4, 9},
         [](auto& a, auto& g) { return multiply(a, g); },
         [](auto& a, auto& g) { return multiply(g, a); }},
        {"SameQubitsReordered",
         {1, 0},
         {0, 1},
         [=](auto& a, auto& g) { return multiply(multiply(a, s), multiply(g, s)); },
         [=](auto& a, auto& g) { return multiply(multiply(s, g), multiply(s, a)); }},
        {"NewQubitFollowsUnionOrder",
         {0, 1},
         {2, 1},
         [=](auto& a, auto& g) { return multiply(kron(a, i2), kron(i2, multiply(s, multiply(g, s)))); },
         [=](auto& a, auto& g) { return multiply(kron(i2, multiply(s, multiply(g, s))), kron(a, i2)); }},
        {"ScalarGate",
         {2, 8, 6},
         {},
         [=](auto& a, auto& g) { return scaled(a, g(0, 0)); },
         [=](auto& a, auto& g) { return scaled(a, g(0, 0)); }},
        {"ScalarGroup",
         {},
         {3, 1},
         [=](auto& a, auto& g) { return scaled(g, a(0, 0)); },
         [=](auto& a, auto& g) { return scaled(g, a(0, 0)); }},
        {"BothScalar",
         {},
         {},
         [=](auto& a, auto& g) { return scaled(a, g(0, 0)); },
         [=](auto& a, auto& g) { return scaled(a, g(0, 0)); }},
    };
}

class EmbedMergeTest : public ::testing::TestWithParam<std::tuple<MergeCase, Side>> {};

TEST_P(EmbedMergeTest, MatchesClosedFormAndExplicitEmbedding) {
    const auto& [c, side] = GetParam();
    std::mt19937_64 rng(42);
    const Matrix a = random_matrix(std::size_t{1} << c.group.size(), rng);
    const Matrix g = random_matrix(std::size_t{1} << c.gate.size(), rng);
    const Matrix closed = side == Side::kRight ? c.right(a, g) : c.left(a, g);
    for (const auto isa : code_paths()) {
        SCOPED_TRACE(path_name(isa));
        expect_matrix_near(run_kernel(side, a, c.group, g, c.gate, isa), closed);
    }
    expect_matrix_near(expected_product(side, a, c.group, g, c.gate), closed);  // the reference used below agrees
}

INSTANTIATE_TEST_SUITE_P(Embed, EmbedMergeTest,
                         ::testing::Combine(::testing::ValuesIn(merge_cases()),
                                            ::testing::Values(Side::kLeft, Side::kRight)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + side_name(std::get<1>(info.param));
                         });

// The gate's most significant bit lands on its first qubit, wherever that sits in the union: an X on the
// gate's first qubit (label 2) must flip the least significant bit of the result.
TEST(EmbedTest, GateBitOrderFollowsGateList) {
    Matrix x_on_first(4);
    x_on_first(0, 2) = x_on_first(2, 0) = x_on_first(1, 3) = x_on_first(3, 1) = 1.0;
    const Matrix a = identity(4);
    for (Side side : {Side::kLeft, Side::kRight}) {
        Matrix flip_lsb(8);
        for (std::size_t i = 0; i < 8; ++i) flip_lsb(i ^ 1, i) = 1.0;
        expect_matrix_near(run_kernel(side, a, {0, 1}, x_on_first, {2, 1}), flip_lsb);
    }
}

// --- Random merges: labels anywhere in the int64 range, qubits shared in random positions ---

class EmbedRandomTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(EmbedRandomTest, MatchesExplicitEmbedding) {
    const RandomCase& c = GetParam();
    std::mt19937_64 rng(c.seed);
    const auto [group, gate] = random_lists(c, rng);

    const Matrix a = random_matrix(std::size_t{1} << group.size(), rng);
    const Matrix g = random_matrix(std::size_t{1} << gate.size(), rng);
    for (Side side : {Side::kLeft, Side::kRight}) {
        const Matrix expected = expected_product(side, a, group, g, gate);
        for (const auto isa : code_paths()) {
            SCOPED_TRACE(side_name(side) + " " + path_name(isa));
            expect_matrix_near(run_kernel(side, a, group, g, gate, isa), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Embed, EmbedRandomTest,
                         ::testing::Values(RandomCase{1, 1, 1, 1}, RandomCase{3, 2, 1, 2}, RandomCase{4, 3, 2, 3},
                                           RandomCase{6, 3, 1, 4}, RandomCase{6, 2, 2, 5}, RandomCase{5, 3, 0, 6},
                                           RandomCase{4, 3, 3, 7}, RandomCase{6, 3, 3, 8}, RandomCase{0, 3, 0, 9},
                                           RandomCase{5, 0, 0, 10}, RandomCase{6, 4, 2, 11},
                                           // more shared qubits than the unrolled paths handle
                                           RandomCase{6, 5, 4, 12}, RandomCase{8, 7, 7, 13},
                                           // the widest unions the dense reference handles quickly
                                           RandomCase{7, 2, 1, 14}, RandomCase{7, 2, 0, 15}, RandomCase{6, 3, 0, 16}));

// Wide unions take their tables from the heap; a dense reference is too slow there, so random elements are
// checked one by one against the definition.
TEST(EmbedTest, WideUnionMatchesEmbeddingOnSampledElements) {
    std::mt19937_64 rng(99);
    const Qubits group = {10, -3, 7, 2, 5, -8, 1, 4, 9, 6}, gate = {12, 5};
    const QubitVector united = union_qubits(group, gate);
    const Qubits all(united.begin(), united.end());
    const Matrix a = random_matrix(std::size_t{1} << group.size(), rng);
    const Matrix g = random_matrix(std::size_t{1} << gate.size(), rng);
    const Embedded ea(a, group, all), eg(g, gate, all);
    for (Side side : {Side::kLeft, Side::kRight}) {
        SCOPED_TRACE(side_name(side));
        const Matrix got = run_kernel(side, a, group, g, gate);
        std::uniform_int_distribution<std::size_t> index(0, got.dim - 1);
        for (int sample = 0; sample < 500; ++sample) {
            const std::size_t r = index(rng), c = index(rng);
            Complex expected = 0.0;
            for (std::size_t m = 0; m < got.dim; ++m) {
                expected += side == Side::kRight ? ea(r, m) * eg(m, c) : eg(r, m) * ea(m, c);
            }
            ASSERT_LE(std::abs(got(r, c) - expected), 1e-12 * (1.0 + std::abs(expected))) << r << ", " << c;
        }
    }
}

TEST(EmbedTest, RejectsUnionBeyondLimit) {
    Qubits group(kMaxMatrixQubits - 1), gate{-1, -2};
    std::iota(group.begin(), group.end(), 0);
    // Thrown before any matrix is read, so no 4^16-entry buffers are needed.
    EXPECT_THROW(embed_product(Side::kRight, nullptr, group, nullptr, gate, nullptr), std::length_error);
    group.push_back(-3);
    group.push_back(-4);
    EXPECT_THROW(embed_product(Side::kLeft, nullptr, group, nullptr, {}, nullptr), std::length_error);
}

}  // namespace
}  // namespace meldix::kernels
