#pragma once
// Overflow-checked sizes of dense gate arrays.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace meldix::kernels {

/// Largest number of complex entries an array may hold: 2^28 entries (4 GiB), a 14-qubit unitary.
/// Anything larger is refused before allocation instead of letting the allocator over-commit.
inline constexpr std::size_t kMaxEntries = std::size_t{1} << 28;
/// The widest gate whose matrix, and the widest whose diagonal, stays within kMaxEntries: the one cap, in qubits.
inline constexpr int kMaxMatrixQubits = 14;
inline constexpr int kMaxDiagonalQubits = 28;
static_assert(std::size_t{1} << (2 * kMaxMatrixQubits) == kMaxEntries);
static_assert(std::size_t{1} << kMaxDiagonalQubits == kMaxEntries);

/// `value` * 2^`bits`, or nothing when that overflows.
inline std::optional<std::size_t> shifted(std::size_t value, std::uint64_t bits) {
    if (bits >= 64) return value == 0 ? std::optional<std::size_t>{0} : std::nullopt;
    if (value > (SIZE_MAX >> bits)) return std::nullopt;
    return value << bits;
}

/// `a` * `b`, or nothing when that overflows.
inline std::optional<std::size_t> product(std::size_t a, std::size_t b) {
    if (a != 0 && b > SIZE_MAX / a) return std::nullopt;
    return a * b;
}

/// Side of the square matrix of a `qubits`-qubit gate, when its entries stay within kMaxEntries.
inline std::optional<std::size_t> matrix_side(std::uint64_t qubits) {
    auto side = shifted(1, qubits);
    if (!side) return std::nullopt;
    auto entries = product(*side, *side);
    if (!entries || *entries > kMaxEntries) return std::nullopt;
    return side;
}

}  // namespace meldix::kernels
