#include "meldix/kernels/diagonal.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace meldix::kernels {

namespace {

// The textbook product, as numpy's elementwise multiply computes it: no recovery of infinite parts, no library
// call on NaN.
inline Complex times(Complex x, Complex y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// What one bit of a result index adds to the index of A and to the index of G.
struct Weight {
    std::size_t a, g;
};

// The lowest bits of a result index run through a table of offsets, so the inner loop reads two tables and the
// two diagonals and nothing else; 2^8 entries (4 KiB) keep it on the stack and in L1.
constexpr int kTableBits = 8;

[[noreturn]] void too_many_qubits() { throw std::length_error("diagonal_product: too many qubits"); }

}  // namespace

void diagonal_product(const Complex* group_diagonal, std::span<const Qubit> group, const Complex* gate_diagonal,
                      std::span<const Qubit> gate, Complex* out) {
    constexpr std::size_t kMax = kMaxDiagonalQubits;
    const std::size_t n = group.size(), k = gate.size();
    if (n > kMax || k > kMax) too_many_qubits();

    // Where each qubit of one list sits in the other (-1: absent).
    int gate_pos[kMax], group_pos[kMax];
    std::fill_n(gate_pos, n, -1);
    std::size_t m = 0;  // the gate's new qubits
    for (std::size_t p = 0; p < k; ++p) {
        const auto at = std::find(group.begin(), group.end(), gate[p]);
        group_pos[p] = at == group.end() ? -1 : static_cast<int>(at - group.begin());
        if (group_pos[p] < 0) {
            ++m;
        } else {
            gate_pos[group_pos[p]] = static_cast<int>(p);
        }
    }
    if (n + m > kMax) too_many_qubits();

    // The bits of a result index, least significant first: the merged qubits in reverse order, i.e. the gate's
    // new qubits, then the shared ones, then the group's own, each run in reverse order.
    const auto in_a = [n](int i) { return std::size_t{1} << (n - 1 - i); };
    const auto in_g = [k](int p) { return std::size_t{1} << (k - 1 - p); };
    Weight weight[kMax];
    int bits = 0;
    for (int p = static_cast<int>(k) - 1; p >= 0; --p) {
        if (group_pos[p] < 0) weight[bits++] = {0, in_g(p)};
    }
    for (int p = static_cast<int>(k) - 1; p >= 0; --p) {
        if (group_pos[p] >= 0) weight[bits++] = {in_a(group_pos[p]), in_g(p)};
    }
    for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
        if (gate_pos[i] < 0) weight[bits++] = {in_a(i), 0};
    }

    // table[j]: the offsets of the low bits' value j, sum of their weights.
    const int low = std::min(bits, kTableBits);
    Weight table[std::size_t{1} << kTableBits];
    table[0] = {0, 0};
    for (int t = 0; t < low; ++t) {
        const std::size_t half = std::size_t{1} << t;
        for (std::size_t j = 0; j < half; ++j) table[half + j] = {table[j].a + weight[t].a, table[j].g + weight[t].g};
    }
    // The high bits count runs. When the count goes up with bit t as its lowest zero bit, bit t is set and the
    // bits below it cleared: step[t] is what that adds to each index (wrapping, as unsigned values do, and always
    // back to a sum of weights).
    Weight step[kMax];
    Weight below = {0, 0};
    for (int t = low; t < bits; ++t) {
        step[t] = {weight[t].a - below.a, weight[t].g - below.g};
        below = {below.a + weight[t].a, below.g + weight[t].g};
    }

    const std::size_t run = std::size_t{1} << low, runs = std::size_t{1} << (bits - low);
    Weight at = {0, 0};
    for (std::size_t r = 0;;) {
        Complex* o = out + r * run;
        const Complex* a = group_diagonal + at.a;
        const Complex* g = gate_diagonal + at.g;
        for (std::size_t j = 0; j < run; ++j) o[j] = times(a[table[j].a], g[table[j].g]);
        if (++r == runs) break;
        const int t = std::countr_zero(r) + low;
        at = {at.a + step[t].a, at.g + step[t].g};
    }
}

}  // namespace meldix::kernels
