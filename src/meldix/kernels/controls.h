#pragma once
// Control qubits and diagonal forms of gate matrices.
//
// Layout: square matrices are row-major; the first qubit of a gate is the most significant bit
// of the row and column index. A controlled gate puts its control qubits first, so its matrix is
// the identity except for its last block, where every control qubit is 1. Every output buffer is
// written in full and must not alias an input.

#include <cstddef>

#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// The `dim` x `dim` gate with `side` / `dim` leading control qubits: a `side` x `side` identity whose
/// last `dim` x `dim` block is `gate`. `out` holds side * side entries; `side` is a multiple of `dim`.
void add_controls(const Complex* gate, std::size_t dim, std::size_t side, Complex* out);

/// The last `block` x `block` block of the `dim` x `dim` matrix: the gate that remains once the leading
/// control qubits are taken away. `out` holds block * block entries.
void trailing_block(const Complex* matrix, std::size_t dim, std::size_t block, Complex* out);

/// The square matrix with `diagonal` (`dim` entries) on its diagonal and zeros elsewhere.
void diagonal_matrix(const Complex* diagonal, std::size_t dim, Complex* out);

/// The diagonal of the `rows` x `cols` matrix: min(rows, cols) entries.
void matrix_diagonal(const Complex* matrix, std::size_t rows, std::size_t cols, Complex* out);

/// The diagonal of a controlled diagonal gate: `ones` entries equal to 1, then the `dim` entries of `diagonal`.
void controlled_diagonal(const Complex* diagonal, std::size_t dim, std::size_t ones, Complex* out);

/// True when every entry off the main diagonal of the `dim` x `dim` matrix is exactly zero.
/// No tolerance: negative zero counts as zero, NaN as non-zero.
bool is_diagonal(const Complex* matrix, std::size_t dim);

}  // namespace meldix::kernels
