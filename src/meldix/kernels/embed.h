// Product of two gate unitaries, each embedded on the union of their qubits.
//
// Matrix layout used throughout: a gate on the k qubits of its list `qbits` is a dense 2^k x 2^k matrix of
// std::complex<double>, stored row-major. A row or column index is the k-bit number whose bits are the qubit
// values in list order, `qbits[0]` being the most significant bit. Matrices act on column vectors, so G·A
// applies A first, then G.
#pragma once

#include <span>

#include "meldix/kernels/sizes.h"
#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// Which side of the group a gate is applied on.
/// kLeft: the gate acts after the group (result G·A); kRight: before it (result A·G).
enum class Side { kLeft, kRight };

/// A (2^n x 2^n on `group`, n = group.size()) and G (2^k x 2^k on `gate`), each embedded on
/// U = union_qubits(group, gate) (qubits.h) with the identity on the qubits it does not act on, multiplied
/// (E(G)·E(A) for kLeft, E(A)·E(G) for kRight); the 2^N x 2^N result (N = U.size()) is written row-major
/// into `out`, in U's qubit order. Only the qubits the two lists share are summed over, so the cost is
/// 2^(n+k+N) multiply-adds and no padded factor is ever formed.
///
/// Empty lists are allowed: the matrix is then 1x1 and acts as a scalar factor.
/// Preconditions: both lists are distinct (see all_distinct in qubits.h); `group_matrix` holds 4^n entries and
/// `gate_matrix` 4^k; `out` holds 4^N entries and overlaps neither input (the two inputs may be the same
/// buffer). Only std::complex<double>'s own alignment is assumed. Nothing is kept after the call and there
/// is no shared state, so concurrent calls are safe. Each entry of `out` is written once; none is read.
/// Throws std::length_error, before touching any matrix, when N > kMaxMatrixQubits (sizes.h): no larger result
/// can be held.
void embed_product(Side side, const Complex* group_matrix, std::span<const Qubit> group, const Complex* gate_matrix,
                   std::span<const Qubit> gate, Complex* out);

namespace detail {

/// Instruction sets embed_product has code for. Builds stay portable: embed_product takes kAvx only when the
/// CPU running it has AVX (and the union has 4 qubits or more), kBaseline (what the compiler targets) otherwise.
enum class Isa { kBaseline, kAvx };

/// True when this build and the CPU running it can use `isa`.
bool isa_available(Isa isa);

/// embed_product on the code path of `isa`, which must be available; lets tests check every path.
void embed_product_with(Isa isa, Side side, const Complex* group_matrix, std::span<const Qubit> group,
                        const Complex* gate_matrix, std::span<const Qubit> gate, Complex* out);

}  // namespace detail

}  // namespace meldix::kernels
