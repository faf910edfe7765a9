#include "meldix/kernels/embed.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace meldix::kernels {

bool all_distinct(std::span<const Qubit> qbits) {
    if (qbits.size() <= 32) {
        for (std::size_t i = 1; i < qbits.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (qbits[i] == qbits[j]) return false;
            }
        }
        return true;
    }
    std::vector<Qubit> sorted(qbits.begin(), qbits.end());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

std::vector<Qubit> union_qbits(std::span<const Qubit> group, std::span<const Qubit> gate) {
    std::vector<Qubit> out(group.begin(), group.end());
    for (Qubit q : gate) {
        if (std::find(group.begin(), group.end(), q) == group.end()) out.push_back(q);
    }
    return out;
}

namespace {

using Offset = std::uint32_t;

// Rows and columns of the result are split into a low part of up to kLowBits bits (the inner loop) and the
// rest, so the offset tables stay small enough for the stack at every accepted size.
constexpr int kLowBits = 6;
constexpr int kHighBits = kMaxEmbedQubits - kLowBits;

// table[i] = sum of weight[j] over the set bits j of i, for i < 2^bits.
void subset_sums(const Offset* weight, int bits, Offset* table) {
    table[0] = 0;
    for (int j = 0; j < bits; ++j) {
        const std::size_t half = std::size_t{1} << j;
        for (std::size_t i = 0; i < half; ++i) table[half + i] = table[i] + weight[j];
    }
}

// Every element of the result is sum_s A[a(row) + a(col) + a(s)] * G[g(row) + g(col) + g(s)]: each row or
// column bit of the result lands in exactly one factor, each shared qubit in both. Offsets count doubles.
struct Plan {
    int n_low = 0;   // bits of a row (or column) index in the inner part
    int n_high = 0;  // bits above them
    int terms = 1;   // 2^(shared qubits)
    Offset row_a_low[1 << kLowBits], row_g_low[1 << kLowBits];
    Offset col_a_low[1 << kLowBits], col_g_low[1 << kLowBits];
    Offset row_a_high[1 << kHighBits], row_g_high[1 << kHighBits];
    Offset col_a_high[1 << kHighBits], col_g_high[1 << kHighBits];
    const Offset* sum_a = nullptr;  // per term of the shared-qubit sum
    const Offset* sum_g = nullptr;
};

template <int kTerms>
void contract(const Plan& p, const double* a, const double* g, double* out) {
    const int terms = kTerms > 0 ? kTerms : p.terms;
    const std::size_t low = std::size_t{1} << p.n_low, high = std::size_t{1} << p.n_high;
    for (std::size_t rh = 0; rh < high; ++rh) {
        for (std::size_t rl = 0; rl < low; ++rl) {
            const double* a_row = a + p.row_a_high[rh] + p.row_a_low[rl];
            const double* g_row = g + p.row_g_high[rh] + p.row_g_low[rl];
            for (std::size_t ch = 0; ch < high; ++ch) {
                const double* a_blk = a_row + p.col_a_high[ch];
                const double* g_blk = g_row + p.col_g_high[ch];
                for (std::size_t cl = 0; cl < low; ++cl) {
                    const double* x = a_blk + p.col_a_low[cl];
                    const double* y = g_blk + p.col_g_low[cl];
                    double re = 0.0, im = 0.0;
                    for (int s = 0; s < terms; ++s) {
                        const double ar = x[p.sum_a[s]], ai = x[p.sum_a[s] + 1];
                        const double gr = y[p.sum_g[s]], gi = y[p.sum_g[s] + 1];
                        re += ar * gr - ai * gi;
                        im += ar * gi + ai * gr;
                    }
                    out[0] = re;
                    out[1] = im;
                    out += 2;
                }
            }
        }
    }
}

}  // namespace

void embed_product(Side side, const Complex* group_matrix, std::span<const Qubit> group, const Complex* gate_matrix,
                   std::span<const Qubit> gate, Complex* out) {
    const int n = static_cast<int>(group.size()), k = static_cast<int>(gate.size());
    if (k > kMaxEmbedQubits || n > kMaxEmbedQubits) throw std::length_error("embed_product: too many qubits");

    // Where each qubit of one list sits in the other (-1: absent), and the gate positions of the new qubits.
    int gate_pos[kMaxEmbedQubits], group_pos[kMaxEmbedQubits], new_pos[kMaxEmbedQubits];
    std::fill_n(gate_pos, n, -1);
    int n_new = 0, n_shared = 0;
    for (int p = 0; p < k; ++p) {
        group_pos[p] = -1;
        for (int i = 0; i < n; ++i) {
            if (group[i] == gate[p]) {
                group_pos[p] = i;
                gate_pos[i] = p;
                break;
            }
        }
        if (group_pos[p] < 0) {
            if (n + n_new == kMaxEmbedQubits) throw std::length_error("embed_product: too many qubits");
            new_pos[n_new++] = p;
        } else {
            ++n_shared;
        }
    }
    const int big_n = n + n_new;

    // Offsets, in doubles, of one bit of a row or column index of A and of G.
    const auto a_row = [n](int i) { return Offset{2} << (2 * n - 1 - i); };
    const auto a_col = [n](int i) { return Offset{2} << (n - 1 - i); };
    const auto g_row = [k](int p) { return Offset{2} << (2 * k - 1 - p); };
    const auto g_col = [k](int p) { return Offset{2} << (k - 1 - p); };

    // Weights of the result's row and column bits, indexed by bit number (0 = least significant, i.e. the
    // last qubit of the union).
    Offset row_a[kMaxEmbedQubits] = {}, row_g[kMaxEmbedQubits] = {};
    Offset col_a[kMaxEmbedQubits] = {}, col_g[kMaxEmbedQubits] = {};
    Offset shared_a[kMaxEmbedQubits], shared_g[kMaxEmbedQubits];
    for (int u = 0; u < big_n; ++u) {
        const int bit = big_n - 1 - u;
        if (u >= n) {  // brought in by the gate: only G sees it
            const int p = new_pos[u - n];
            row_g[bit] = g_row(p);
            col_g[bit] = g_col(p);
        } else if (gate_pos[u] < 0) {  // group only
            row_a[bit] = a_row(u);
            col_a[bit] = a_col(u);
        } else if (side == Side::kRight) {  // shared, A·G: A's row index and G's column index survive
            row_a[bit] = a_row(u);
            col_g[bit] = g_col(gate_pos[u]);
        } else {  // shared, G·A
            row_g[bit] = g_row(gate_pos[u]);
            col_a[bit] = a_col(u);
        }
    }
    for (int p = 0, j = 0; p < k; ++p) {
        if (group_pos[p] < 0) continue;
        const bool right = side == Side::kRight;
        shared_a[j] = right ? a_col(group_pos[p]) : a_row(group_pos[p]);
        shared_g[j] = right ? g_row(p) : g_col(p);
        ++j;
    }

    Plan plan;
    plan.n_low = std::min(big_n, kLowBits);
    plan.n_high = big_n - plan.n_low;
    plan.terms = 1 << n_shared;
    subset_sums(row_a, plan.n_low, plan.row_a_low);
    subset_sums(row_g, plan.n_low, plan.row_g_low);
    subset_sums(col_a, plan.n_low, plan.col_a_low);
    subset_sums(col_g, plan.n_low, plan.col_g_low);
    subset_sums(row_a + plan.n_low, plan.n_high, plan.row_a_high);
    subset_sums(row_g + plan.n_low, plan.n_high, plan.row_g_high);
    subset_sums(col_a + plan.n_low, plan.n_high, plan.col_a_high);
    subset_sums(col_g + plan.n_low, plan.n_high, plan.col_g_high);

    // Many shared qubits only arise with big gates; their tables go to the heap.
    constexpr int kStackShared = 6;
    Offset small_a[1 << kStackShared], small_g[1 << kStackShared];
    std::vector<Offset> big_a, big_g;
    Offset* sum_a = small_a;
    Offset* sum_g = small_g;
    if (n_shared > kStackShared) {
        big_a.resize(plan.terms);
        big_g.resize(plan.terms);
        sum_a = big_a.data();
        sum_g = big_g.data();
    }
    subset_sums(shared_a, n_shared, sum_a);
    subset_sums(shared_g, n_shared, sum_g);
    plan.sum_a = sum_a;
    plan.sum_g = sum_g;

    const auto* a = reinterpret_cast<const double*>(group_matrix);
    const auto* g = reinterpret_cast<const double*>(gate_matrix);
    auto* o = reinterpret_cast<double*>(out);
    switch (n_shared) {
        case 0:
            contract<1>(plan, a, g, o);
            break;
        case 1:
            contract<2>(plan, a, g, o);
            break;
        case 2:
            contract<4>(plan, a, g, o);
            break;
        case 3:
            contract<8>(plan, a, g, o);
            break;
        default:
            contract<0>(plan, a, g, o);
            break;
    }
}

}  // namespace meldix::kernels
