#include "meldix/kernels/embed.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// x86 builds also carry an AVX copy of the arithmetic, taken at run time when the CPU has AVX.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define MELDIX_EMBED_AVX 1
#else
#define MELDIX_EMBED_AVX 0
#endif

namespace meldix::kernels {

namespace {

// The arithmetic is forced inline so that each instruction-set variant below gets its own copy of it.
#define MELDIX_INLINE [[gnu::always_inline]] inline

// One complex number, real part first. GCC/Clang vector extensions keep the arithmetic in 128-bit registers
// (SSE2 on x86-64) without naming any instruction set. Matrix entries are accessed through Unaligned, as
// std::complex<double> is only 8-byte aligned.
typedef double Pair __attribute__((vector_size(16)));
typedef double Unaligned __attribute__((vector_size(16), aligned(8), __may_alias__));

MELDIX_INLINE Pair load(const char* at) { return *reinterpret_cast<const Unaligned*>(at); }
MELDIX_INLINE void store(char* at, Pair v) { *reinterpret_cast<Unaligned*>(at) = v; }
MELDIX_INLINE Pair swapped(Pair v) { return Pair{v[1], v[0]}; }

// A pair of byte offsets moved together. Bytes rather than entries: scaling by sizeof(Complex) = 16 does not
// fit an x86 addressing mode.
struct Step {
    std::size_t from, to;
};

// table[i] = sum of weight[j] over the set bits j of i, for i < 2^bits.
void subset_sums(const Step* weight, int bits, Step* table) {
    table[0] = {0, 0};
    for (int j = 0; j < bits; ++j) {
        const std::size_t half = std::size_t{1} << j;
        for (std::size_t i = 0; i < half; ++i)
            table[half + i] = {table[i].from + weight[j].from, table[i].to + weight[j].to};
    }
}

// Element (r, c) of the result is sum_s X[x(r) + x(c) + x(s)] * Y[y(r) + y(c) + y(s)] with X, Y the two
// factors: each row and column bit of the result belongs to exactly one factor, each shared qubit to both.
// For a fixed value of Y's row bits, the part of the result they select is a product of two thin matrices,
// "lines" of X (its row and column bits) by Y's columns, with the shared qubits as inner dimension. Loops
// run over Y's columns innermost, two lines at a time, so each loaded Y value serves two results.
// Row and column tables map the value of a factor's bits to {offset in that factor, offset in the result};
// the sum table to {offset in X, offset in Y}.
struct Plan {
    std::size_t x_rows, y_rows, x_cols, y_cols, terms;  // table lengths
    int x_col_bits;
    const Step *row_x, *row_y, *col_x, *col_y, *sum;
};

// Lines first_line .. first_line + kLines - 1 of X against the columns of Y, kTerms shared values.
template <int kTerms, int kLines>
MELDIX_INLINE void lines(const Plan& p, const char* x, const char* const* ys, char* out, std::size_t first_line) {
    // x * v = re(x) * v + swap(im(x) * (re v, -im v)): one swap per element, not per term.
    Pair re[kLines][kTerms], im[kLines][kTerms];
    char* o[kLines];
    for (int l = 0; l < kLines; ++l) {
        const std::size_t line = first_line + l;
        const Step& row = p.row_x[line >> p.x_col_bits];
        const Step& col = p.col_x[line & (p.x_cols - 1)];
        o[l] = out + row.to + col.to;
        for (int s = 0; s < kTerms; ++s) {
            const Pair xv = load(x + row.from + col.from + p.sum[s].from);
            re[l][s] = Pair{xv[0], xv[0]};
            im[l][s] = Pair{xv[1], -xv[1]};
        }
    }
    for (std::size_t i = 0; i < p.y_cols; ++i) {
        const Step at = p.col_y[i];
        Pair v[kTerms];
        for (int s = 0; s < kTerms; ++s) v[s] = load(ys[s] + at.from);
        for (int l = 0; l < kLines; ++l) {
            Pair acc_re = re[l][0] * v[0], acc_im = im[l][0] * v[0];
            for (int s = 1; s < kTerms; ++s) {
                acc_re += re[l][s] * v[s];
                acc_im += im[l][s] * v[s];
            }
            store(o[l] + at.to, acc_re + swapped(acc_im));
        }
    }
}

template <int kTerms>
MELDIX_INLINE void contract(const Plan& p, const char* x, const char* y, char* out) {
    const std::size_t n_lines = p.x_rows * p.x_cols;
    for (std::size_t ry = 0; ry < p.y_rows; ++ry) {
        const char* y_row = y + p.row_y[ry].from;
        char* out_y = out + p.row_y[ry].to;
        if constexpr (kTerms > 0) {
            const char* ys[kTerms];
            for (int s = 0; s < kTerms; ++s) ys[s] = y_row + p.sum[s].to;
            std::size_t line = 0;
            for (; line + 2 <= n_lines; line += 2) lines<kTerms, 2>(p, x, ys, out_y, line);
            if (line < n_lines) lines<kTerms, 1>(p, x, ys, out_y, line);
        } else {
            for (std::size_t line = 0; line < n_lines; ++line) {
                const Step& row = p.row_x[line >> p.x_col_bits];
                const Step& col = p.col_x[line & (p.x_cols - 1)];
                const char* xl = x + row.from + col.from;
                char* o = out_y + row.to + col.to;
                for (std::size_t i = 0; i < p.y_cols; ++i) {
                    const Step at = p.col_y[i];
                    Pair acc_re = {0.0, 0.0}, acc_im = {0.0, 0.0};
                    for (std::size_t s = 0; s < p.terms; ++s) {
                        const Pair xv = load(xl + p.sum[s].from);
                        const Pair v = load(y_row + p.sum[s].to + at.from);
                        acc_re += Pair{xv[0], xv[0]} * v;
                        acc_im += Pair{xv[1], -xv[1]} * v;
                    }
                    store(o + at.to, acc_re + swapped(acc_im));
                }
            }
        }
    }
}

MELDIX_INLINE void contract_any(int shared, const Plan& p, const char* x, const char* y, char* out) {
    switch (shared) {
        case 0:
            return contract<1>(p, x, y, out);
        case 1:
            return contract<2>(p, x, y, out);
        case 2:
            return contract<4>(p, x, y, out);
        case 3:
            return contract<8>(p, x, y, out);
        default:
            return contract<0>(p, x, y, out);
    }
}

// Both entry points take the plan by value: stores to the result may alias anything whose address is known
// outside, and a plan read through a reference would then be re-read after every store.
void contract_baseline(int shared, Plan p, const char* x, const char* y, char* out) {
    contract_any(shared, p, x, y, out);
}

#if MELDIX_EMBED_AVX
// The same code in VEX encoding: three-operand instructions save the register copies SSE2 needs.
[[gnu::target("avx")]] void contract_avx(int shared, Plan p, const char* x, const char* y, char* out) {
    contract_any(shared, p, x, y, out);
}
#endif

// Tables live on the stack up to this many entries (every N <= 8), on the heap beyond.
constexpr std::size_t kStackSteps = 1024;

// The bits of one kind with their weights, least significant first.
struct Bits {
    int count = 0;
    Step weight[kMaxMatrixQubits];
    void add(std::size_t from, std::size_t to) { weight[count++] = {from, to}; }
};

// Below this union size the AVX copy measured no faster (slower at N = 2), so kBest keeps the baseline there.
constexpr int kAvxFromQubits = 4;

enum class Path { kBaseline, kAvx, kBest };

void embed(Path path, Side side, const Complex* group_matrix, std::span<const Qubit> group, const Complex* gate_matrix,
           std::span<const Qubit> gate, Complex* out) {
    const int n = static_cast<int>(group.size()), k = static_cast<int>(gate.size());
    if (k > kMaxMatrixQubits || n > kMaxMatrixQubits) throw std::length_error("embed_product: too many qubits");

    // Where each qubit of one list sits in the other (-1: absent), and the gate positions of the new qubits.
    int gate_pos[kMaxMatrixQubits], group_pos[kMaxMatrixQubits], new_pos[kMaxMatrixQubits];
    std::fill_n(gate_pos, n, -1);
    int n_new = 0;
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
            if (n + n_new == kMaxMatrixQubits) throw std::length_error("embed_product: too many qubits");
            new_pos[n_new++] = p;
        }
    }
    const int big_n = n + n_new;

    // Byte offsets of one bit of a row or column index of A, of G and of the result.
    constexpr std::size_t kEntry = sizeof(Complex);
    const auto a_row = [n](int i) { return kEntry << (2 * n - 1 - i); };
    const auto a_col = [n](int i) { return kEntry << (n - 1 - i); };
    const auto g_row = [k](int p) { return kEntry << (2 * k - 1 - p); };
    const auto g_col = [k](int p) { return kEntry << (k - 1 - p); };
    const auto out_row = [big_n](int bit) { return kEntry << (big_n + bit); };
    const auto out_col = [](int bit) { return kEntry << bit; };

    // Bit 0 of a result index is the last qubit of the union.
    Bits row_a, row_g, col_a, col_g, shared;  // shared: {offset in A, offset in G}
    for (int bit = 0; bit < big_n; ++bit) {
        const int u = big_n - 1 - bit;
        if (u >= n) {  // brought in by the gate: only G sees it
            const int p = new_pos[u - n];
            row_g.add(g_row(p), out_row(bit));
            col_g.add(g_col(p), out_col(bit));
        } else if (gate_pos[u] < 0) {  // group only
            row_a.add(a_row(u), out_row(bit));
            col_a.add(a_col(u), out_col(bit));
        } else if (side == Side::kRight) {  // shared, A·G: A's row index and G's column index survive
            row_a.add(a_row(u), out_row(bit));
            col_g.add(g_col(gate_pos[u]), out_col(bit));
        } else {  // shared, G·A
            row_g.add(g_row(gate_pos[u]), out_row(bit));
            col_a.add(a_col(u), out_col(bit));
        }
    }
    const bool a_inner = col_a.count > col_g.count;  // longer inner runs with a constant from the other factor
    for (int p = 0; p < k; ++p) {
        const int i = group_pos[p];
        if (i < 0) continue;
        const std::size_t in_a = side == Side::kRight ? a_col(i) : a_row(i);
        const std::size_t in_g = side == Side::kRight ? g_row(p) : g_col(p);
        shared.add(a_inner ? in_g : in_a, a_inner ? in_a : in_g);
    }
    const Bits& row_x = a_inner ? row_g : row_a;
    const Bits& row_y = a_inner ? row_a : row_g;
    const Bits& col_x = a_inner ? col_g : col_a;
    const Bits& col_y = a_inner ? col_a : col_g;

    Plan plan;
    plan.x_rows = std::size_t{1} << row_x.count;
    plan.y_rows = std::size_t{1} << row_y.count;
    plan.x_cols = std::size_t{1} << col_x.count;
    plan.x_col_bits = col_x.count;
    plan.y_cols = std::size_t{1} << col_y.count;
    plan.terms = std::size_t{1} << shared.count;
    const std::size_t needed = plan.x_rows + plan.y_rows + plan.x_cols + plan.y_cols + plan.terms;
    Step stack_steps[kStackSteps];
    std::vector<Step> heap_steps;
    Step* next = stack_steps;
    if (needed > kStackSteps) {
        heap_steps.resize(needed);
        next = heap_steps.data();
    }
    const auto table = [&next](const Bits& bits) {
        Step* t = next;
        subset_sums(bits.weight, bits.count, t);
        next += std::size_t{1} << bits.count;
        return t;
    };
    plan.row_x = table(row_x);
    plan.row_y = table(row_y);
    plan.col_x = table(col_x);
    plan.col_y = table(col_y);
    plan.sum = table(shared);

    const auto* x = reinterpret_cast<const char*>(a_inner ? gate_matrix : group_matrix);
    const auto* y = reinterpret_cast<const char*>(a_inner ? group_matrix : gate_matrix);
    auto* o = reinterpret_cast<char*>(out);
#if MELDIX_EMBED_AVX
    if (path == Path::kAvx ||
        (path == Path::kBest && big_n >= kAvxFromQubits && detail::isa_available(detail::Isa::kAvx))) {
        return contract_avx(shared.count, plan, x, y, o);
    }
#endif
    (void)path;
    contract_baseline(shared.count, plan, x, y, o);
}

}  // namespace

namespace detail {

bool isa_available(Isa isa) {
    if (isa == Isa::kBaseline) return true;
#if MELDIX_EMBED_AVX
    static const bool has_avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return has_avx;
#else
    return false;
#endif
}

void embed_product_with(Isa isa, Side side, const Complex* group_matrix, std::span<const Qubit> group,
                        const Complex* gate_matrix, std::span<const Qubit> gate, Complex* out) {
    embed(isa == Isa::kAvx ? Path::kAvx : Path::kBaseline, side, group_matrix, group, gate_matrix, gate, out);
}

}  // namespace detail

void embed_product(Side side, const Complex* group_matrix, std::span<const Qubit> group, const Complex* gate_matrix,
                   std::span<const Qubit> gate, Complex* out) {
    embed(Path::kBest, side, group_matrix, group, gate_matrix, gate, out);
}

}  // namespace meldix::kernels
