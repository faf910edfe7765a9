#pragma once
// Brute-force references for the kernels' tests: dense matrices built entry by entry, with no cleverness to
// share a fault with the code under test. Layout as in the kernels: row-major, the first qubit of a list the
// most significant bit of an index.

#include <algorithm>
#include <cstddef>
#include <random>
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

Matrix identity(std::size_t dim) {
    Matrix m(dim);
    for (std::size_t i = 0; i < dim; ++i) m(i, i) = 1.0;
    return m;
}

Matrix multiply(const Matrix& x, const Matrix& y) {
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
Matrix kron(const Matrix& x, const Matrix& y) {
    Matrix z(x.dim * y.dim);
    for (std::size_t r = 0; r < z.dim; ++r) {
        for (std::size_t c = 0; c < z.dim; ++c) z(r, c) = x(r / y.dim, c / y.dim) * y(r % y.dim, c % y.dim);
    }
    return z;
}

Matrix random_matrix(std::size_t dim, std::mt19937_64& rng) {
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

Matrix embed(const Matrix& m, const Qubits& qs, const Qubits& reg) {
    const Embedded e(m, qs, reg);
    Matrix out(std::size_t{1} << reg.size());
    for (std::size_t r = 0; r < out.dim; ++r) {
        for (std::size_t c = 0; c < out.dim; ++c) out(r, c) = e(r, c);
    }
    return out;
}

}  // namespace meldix::kernels::reference
