/*
 * Implements the dense complex matrix helpers declared in controls.h on raw row-major buffers.
 * They embed a gate as the last block of an identity and take that block back, convert between a
 * diagonal vector and a matrix, and test whether a matrix is exactly diagonal. No function checks
 * its sizes or pointers.
 */
#include "meldix/kernels/controls.h"

#include <algorithm>

namespace meldix::kernels {

void add_controls(const Complex* gate, std::size_t dim, std::size_t side, Complex* out) {
    std::fill(out, out + side * side, Complex{});
    // The number of leading identity rows: dim 2 and side 8 give 6 ones, then the gate at rows and
    // columns 6 and 7.
    const std::size_t offset = side - dim;
    for (std::size_t i = 0; i < offset; ++i) out[i * side + i] = 1.0;
    for (std::size_t r = 0; r < dim; ++r) {
        // Row r of the gate lands in row offset + r, starting at column offset.
        std::copy(gate + r * dim, gate + (r + 1) * dim, out + (offset + r) * side + offset);
    }
}

void trailing_block(const Complex* matrix, std::size_t dim, std::size_t block, Complex* out) {
    // For dim 8 and block 2, the block starts at row and column 6.
    const std::size_t offset = dim - block;
    for (std::size_t r = 0; r < block; ++r) {
        const Complex* row = matrix + (offset + r) * dim + offset;
        std::copy(row, row + block, out + r * block);
    }
}

void diagonal_matrix(const Complex* diagonal, std::size_t dim, Complex* out) {
    std::fill(out, out + dim * dim, Complex{});
    for (std::size_t i = 0; i < dim; ++i) out[i * dim + i] = diagonal[i];
}

void matrix_diagonal(const Complex* matrix, std::size_t rows, std::size_t cols, Complex* out) {
    const std::size_t count = std::min(rows, cols);
    // Entry i sits at i * cols + i; a 2 x 3 matrix yields entries 0 and 4.
    for (std::size_t i = 0; i < count; ++i) out[i] = matrix[i * cols + i];
}

void controlled_diagonal(const Complex* diagonal, std::size_t dim, std::size_t ones, Complex* out) {
    // With ones 2 and dim 2 the result is [1, 1, d0, d1].
    std::fill(out, out + ones, Complex{1.0, 0.0});
    std::copy(diagonal, diagonal + dim, out + ones);
}

bool is_diagonal(const Complex* matrix, std::size_t dim) {
    // Read as pairs of doubles: `x != 0` is exact, true for NaN and false for -0.0.
    const double* values = reinterpret_cast<const double*>(matrix);
    for (std::size_t r = 0; r < dim; ++r) {
        // Row r starts 2 * r * dim doubles in. Diagonal entries are skipped, so NaN on the
        // diagonal still counts as diagonal.
        const double* row = values + 2 * r * dim;
        for (std::size_t c = 0; c < dim; ++c) {
            if (c != r && (row[2 * c] != 0.0 || row[2 * c + 1] != 0.0)) return false;
        }
    }
    return true;
}

}  // namespace meldix::kernels
