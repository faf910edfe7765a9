#pragma once
// Brute-force references for the kernels' tests: dense matrices built entry by entry, with no cleverness to
// share a fault with the code under test. Layout as in the kernels: row-major, the first qubit of a list the
// most significant bit of an index.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "meldix/kernels/types.h"

namespace meldix::kernels::reference {

using Qubits = std::vector<Qubit>;

/// Square row-major matrix, just enough for the reference computations below.
struct Matrix {
    std::size_t dim = 0;
    std::vector<Complex> data;

    explicit Matrix(std::size_t d, Complex fill = 0.0) : dim(d), data(d * d, fill) {}
    Complex& operator()(std::size_t r, std::size_t c) { return data[r * dim + c]; }
    Complex operator()(std::size_t r, std::size_t c) const { return data[r * dim + c]; }
};

inline Matrix identity(std::size_t dim) {
    Matrix m(dim);
    for (std::size_t i = 0; i < dim; ++i) m(i, i) = 1.0;
    return m;
}

inline Matrix multiply(const Matrix& x, const Matrix& y) {
    Matrix z(x.dim);
    for (std::size_t r = 0; r < x.dim; ++r) {
        for (std::size_t m = 0; m < x.dim; ++m) {
            if (x(r, m) == Complex{}) continue;  // embedded factors are mostly zeros
            for (std::size_t c = 0; c < x.dim; ++c) z(r, c) += x(r, m) * y(m, c);
        }
    }
    return z;
}

/// Kronecker product, `x` on the more significant bits.
inline Matrix kron(const Matrix& x, const Matrix& y) {
    Matrix z(x.dim * y.dim);
    for (std::size_t r = 0; r < z.dim; ++r) {
        for (std::size_t c = 0; c < z.dim; ++c) z(r, c) = x(r / y.dim, c / y.dim) * y(r % y.dim, c % y.dim);
    }
    return z;
}

inline Matrix random_matrix(std::size_t dim, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    Matrix m(dim);
    for (Complex& z : m.data) z = {normal(rng), normal(rng)};
    return m;
}

/// `m`, acting on `qs`, seen as a matrix on the register `reg` (a superset of `qs`; reg[0] is the most
/// significant bit of an index): the identity on the other qubits.
class Embedded {
public:
    Embedded(const Matrix& m, const Qubits& qs, const Qubits& reg) : m_(m) {
        for (Qubit q : qs) {
            const auto pos = static_cast<std::size_t>(std::find(reg.begin(), reg.end(), q) - reg.begin());
            shift_.push_back(reg.size() - 1 - pos);
            on_qs_ |= std::size_t{1} << shift_.back();
        }
    }

    Complex operator()(std::size_t r, std::size_t c) const {
        if ((r & ~on_qs_) != (c & ~on_qs_)) return 0.0;
        std::size_t mr = 0, mc = 0;
        for (std::size_t sh : shift_) {
            mr = 2 * mr + ((r >> sh) & 1);
            mc = 2 * mc + ((c >> sh) & 1);
        }
        return m_(mr, mc);
    }

private:
    const Matrix& m_;
    std::vector<std::size_t> shift_;  // distance of each qubit of `qs` from the least significant bit
    std::size_t on_qs_ = 0;           // mask of the bits m acts on
};

inline Matrix embed(const Matrix& m, const Qubits& qs, const Qubits& reg) {
    const Embedded e(m, qs, reg);
    Matrix out(std::size_t{1} << reg.size());
    for (std::size_t r = 0; r < out.dim; ++r) {
        for (std::size_t c = 0; c < out.dim; ++c) out(r, c) = e(r, c);
    }
    return out;
}

/// A diagonal as a vector of its entries.
using Diagonal = std::vector<Complex>;

inline Diagonal random_diagonal(std::size_t dim, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    Diagonal d(dim);
    for (Complex& z : d) z = {normal(rng), normal(rng)};
    return d;
}

/// The square matrix with `d` on its diagonal and zeros elsewhere.
inline Matrix diagonal_matrix_of(const Diagonal& d) {
    Matrix m(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) m(i, i) = d[i];
    return m;
}

/// The diagonal of the product of the diagonal gates `a` on `group` and `g` on `gate`, both embedded on `reg`:
/// dense matrices built and multiplied, then the diagonal read off.
inline Diagonal diagonal_of_product(const Diagonal& a, const Qubits& group, const Diagonal& g, const Qubits& gate,
                                    const Qubits& reg) {
    const Matrix product = multiply(embed(diagonal_matrix_of(a), group, reg), embed(diagonal_matrix_of(g), gate, reg));
    Diagonal out(product.dim);
    for (std::size_t i = 0; i < product.dim; ++i) out[i] = product(i, i);
    return out;
}

/// The index, into a gate on `qs`, of the basis state `x` of the register `reg` (a superset of `qs`): the bits
/// of `x` that belong to the qubits of `qs`, read in the order of `qs`.
inline std::size_t sub_index(std::size_t x, const Qubits& qs, const Qubits& reg) {
    std::size_t index = 0;
    for (Qubit q : qs) {
        const auto pos = static_cast<std::size_t>(std::find(reg.begin(), reg.end(), q) - reg.begin());
        index = 2 * index + ((x >> (reg.size() - 1 - pos)) & 1);
    }
    return index;
}

/// A random merge: a group of `group_size` qubits and a gate of `gate_size` that shares `shared` of them.
struct RandomCase {
    int group_size, gate_size, shared;
    unsigned seed;
};

inline std::ostream& operator<<(std::ostream& os, const RandomCase& c) {
    return os << "n=" << c.group_size << " k=" << c.gate_size << " shared=" << c.shared << " seed=" << c.seed;
}

/// Distinct labels mixing small, negative and extreme values.
inline Qubits random_labels(int count, std::mt19937_64& rng) {
    const Qubit pool[] = {0,
                          1,
                          2,
                          3,
                          7,
                          -1,
                          -5,
                          1000003,
                          -999999937,
                          std::numeric_limits<Qubit>::max(),
                          std::numeric_limits<Qubit>::min(),
                          (Qubit{1} << 40) + 3,
                          -(Qubit{1} << 50),
                          42,
                          11,
                          64};
    Qubits labels(std::begin(pool), std::end(pool));
    std::uniform_int_distribution<Qubit> any;
    while (static_cast<int>(labels.size()) < count) {
        const Qubit q = any(rng);
        if (std::find(labels.begin(), labels.end(), q) == labels.end()) labels.push_back(q);
    }
    std::shuffle(labels.begin(), labels.end(), rng);
    labels.resize(count);
    return labels;
}

/// The group and gate lists of `c`, drawn from `rng`: the shared qubits are a random subset of the group, mixed
/// with the new ones in random order.
inline std::pair<Qubits, Qubits> random_lists(const RandomCase& c, std::mt19937_64& rng) {
    const Qubits labels = random_labels(c.group_size + c.gate_size - c.shared, rng);
    const Qubits group(labels.begin(), labels.begin() + c.group_size);
    Qubits shuffled_group = group;
    std::shuffle(shuffled_group.begin(), shuffled_group.end(), rng);
    Qubits gate(shuffled_group.begin(), shuffled_group.begin() + c.shared);
    gate.insert(gate.end(), labels.begin() + c.group_size, labels.end());
    std::shuffle(gate.begin(), gate.end(), rng);
    return {group, gate};
}

}  // namespace meldix::kernels::reference
