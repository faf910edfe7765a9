// Product of two diagonal gates, each extended by the identity to the qubits of the other.
//
// Layout: the diagonal of a gate on the k qubits of its list is a vector of 2^k std::complex<double>. Entry i
// belongs to the basis state whose qubit values, read in list order, are the bits of i: the first qubit of the
// list is the most significant bit.
#pragma once

#include <cstddef>
#include <span>

#include "meldix/kernels/sizes.h"
#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// The diagonal of the product of A (2^n entries on `group`, n = group.size()) and G (2^k entries on `gate`),
/// written into `out` on U = union_old_shared_new(group, gate) (qubits.h), N = U.size() qubits:
/// out[x] = A[a(x)] * G[g(x)], where a(x) is the number whose bits are the values that x gives to the qubits of
/// `group`, in group order, and g(x) the same for `gate`. Diagonal matrices commute, so there is no side.
///
/// Cost: 2^N complex multiplications, each entry of `out` written once and none read; no matrix and no
/// intermediate array is formed and nothing is allocated (a table of at most 256 index pairs on the stack).
/// Empty lists are allowed: that diagonal then has one entry and acts as a scalar factor.
/// Preconditions: both lists are distinct (see all_distinct in qubits.h); `group_diagonal` holds 2^n entries and
/// `gate_diagonal` 2^k; `out` holds 2^N entries and overlaps neither input (the two inputs may be the same
/// buffer). Nothing is kept after the call and there is no shared state, so concurrent calls are safe.
/// Throws std::length_error, before reading any array, when N > kMaxDiagonalQubits.
void diagonal_product(const Complex* group_diagonal, std::span<const Qubit> group, const Complex* gate_diagonal,
                      std::span<const Qubit> gate, Complex* out);

}  // namespace meldix::kernels
