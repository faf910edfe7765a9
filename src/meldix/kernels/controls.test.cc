/*
 * Checks the controls.cc helpers on small matrices. Entries come from sequence, which gives every
 * position a distinct nonzero value, so any misplaced copy shows. The cases cover zero to two
 * control qubits, round trips between paired helpers, a rectangular diagonal, and the exactness of
 * is_diagonal.
 */
#include "meldix/kernels/controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace meldix::kernels {
namespace {

std::vector<Complex> sequence(std::size_t count) {
    std::vector<Complex> values(count);
    // Entry i is (1 + i, -0.5 i): never zero and all distinct.
    for (std::size_t i = 0; i < count; ++i) values[i] = Complex(1.0 + i, -0.5 * i);
    return values;
}

TEST(ControlsTest, AddControlsKeepsIdentityAndPlacesGateLast) {
    for (std::size_t dim : {1u, 2u, 4u}) {
        for (std::size_t controls : {0u, 1u, 2u}) {
            // side = dim * 2^controls; for example dim 2 with 2 controls gives 8.
            const std::size_t side = dim << controls;
            const auto gate = sequence(dim * dim);
            // Prefilled with 7 + 7i, so any entry that add_controls leaves unwritten fails the
            // check.
            std::vector<Complex> out(side * side, Complex(7.0, 7.0));
            add_controls(gate.data(), dim, side, out.data());
            for (std::size_t r = 0; r < side; ++r) {
                for (std::size_t c = 0; c < side; ++c) {
                    const std::size_t off = side - dim;
                    Complex expected = (r == c) ? 1.0 : 0.0;
                    if (r >= off && c >= off) expected = gate[(r - off) * dim + (c - off)];
                    EXPECT_EQ(out[r * side + c], expected) << dim << " " << controls << " " << r << "," << c;
                }
            }
        }
    }
}

TEST(ControlsTest, TrailingBlockUndoesAddControls) {
    const auto gate = sequence(4);
    std::vector<Complex> controlled(64), back(4);
    // A 2 x 2 gate with two controls becomes 8 x 8, and its trailing 2 x 2 block must equal the
    // gate again.
    add_controls(gate.data(), 2, 8, controlled.data());
    trailing_block(controlled.data(), 8, 2, back.data());
    EXPECT_EQ(back, gate);
}

TEST(ControlsTest, DiagonalRoundTrip) {
    const auto diagonal = sequence(4);
    std::vector<Complex> matrix(16), back(4);
    diagonal_matrix(diagonal.data(), 4, matrix.data());
    EXPECT_EQ(matrix[1], Complex{});
    EXPECT_EQ(matrix[5], diagonal[1]);
    matrix_diagonal(matrix.data(), 4, 4, back.data());
    EXPECT_EQ(back, diagonal);
}

TEST(ControlsTest, MatrixDiagonalOfRectangleStopsAtShorterSide) {
    // Row-major 2 x 3: the diagonal entries are at 0 and 1 * 3 + 1 = 4.
    const auto matrix = sequence(6);  // 2 x 3
    std::vector<Complex> out(2);
    matrix_diagonal(matrix.data(), 2, 3, out.data());
    EXPECT_EQ(out[0], matrix[0]);
    EXPECT_EQ(out[1], matrix[4]);
}

TEST(ControlsTest, ControlledDiagonalPrefixesOnes) {
    const std::vector<Complex> diagonal{Complex(0, 1), Complex(-1, 0)};
    std::vector<Complex> out(4);
    controlled_diagonal(diagonal.data(), 2, 2, out.data());
    // Two leading ones, then the diagonal's two entries.
    EXPECT_EQ(out, (std::vector<Complex>{1.0, 1.0, Complex(0, 1), Complex(-1, 0)}));
}

struct DiagonalCase {
    const char* label;
    std::size_t dim;
    std::size_t row, col;
    Complex value;
    bool expected;
};

TEST(ControlsTest, IsDiagonalIsExact) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case starts from an identity and changes one entry. On-diagonal NaN passes because the
    // diagonal is never examined, and a 1 x 1 matrix has no off-diagonal entry at all.
    const DiagonalCase cases[] = {
        {"1x1 anything", 1, 0, 0, Complex(3, 4), true},        {"identity", 2, 0, 0, 1.0, true},
        {"tiny off-diagonal", 2, 0, 1, 1e-300, false},         {"lower corner", 3, 2, 0, Complex(0, 1), false},
        {"negative zero", 2, 1, 0, Complex(-0.0, -0.0), true}, {"nan off-diagonal", 2, 1, 0, Complex(nan, 0), false},
        {"nan on diagonal", 2, 1, 1, Complex(nan, 0), true},   {"imaginary only", 4, 3, 2, Complex(0, 1e-12), false},
    };
    for (const auto& c : cases) {
        std::vector<Complex> matrix(c.dim * c.dim);
        for (std::size_t i = 0; i < c.dim; ++i) matrix[i * c.dim + i] = 1.0;
        matrix[c.row * c.dim + c.col] = c.value;
        EXPECT_EQ(is_diagonal(matrix.data(), c.dim), c.expected) << c.label;
    }
    // With dim 0 neither loop runs, so the null pointer is never read.
    EXPECT_TRUE(is_diagonal(nullptr, 0));
}

}  // namespace
}  // namespace meldix::kernels
