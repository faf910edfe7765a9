// Micro-benchmark of diagonal_product on the merge shapes of a phase group, at merged sizes N = 1..max_N:
//   inside   a 1-qubit gate on the group's middle qubit (n = N, nothing new)
//   append   a 2-qubit gate [shared, new]: the new qubit ends the gate, G is read in runs (n = N-1)
//   prepend  a 2-qubit gate [new, shared]: G is read bit by bit (n = N-1)
//   wide     a 3-qubit gate [new, shared, new] (n = N-2)
// The group is [0 .. n-1]; its middle qubit is the shared one. Shapes that do not fit N are skipped.
// bench/diagonal_kernel.py builds the same cases for its numpy side.
//
// Output: a header line starting with '#', then one line per case: `N shape ns_per_call`, timed by
// perf::ns_per_call.
//
// Usage: diagonal_perf [max_N]   (default 12)
#include "meldix/kernels/diagonal.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "meldix/kernels/perf.perf.h"

namespace {

using meldix::kernels::Complex;
using meldix::kernels::Qubit;

struct Shape {
    const char* name;
    int gate_size, new_before_shared, new_after_shared;
};

constexpr Shape kShapes[] = {{"inside", 1, 0, 0}, {"append", 2, 0, 1}, {"prepend", 2, 1, 0}, {"wide", 3, 1, 1}};

std::vector<Complex> random_diagonal(int qubits, std::mt19937_64& rng) {
    return meldix::kernels::perf::random_values(std::size_t{1} << qubits, rng);
}

}  // namespace

int main(int argc, char** argv) {
    const int max_n = argc > 1 ? std::atoi(argv[1]) : 12;
    std::mt19937_64 rng(2024);
    std::printf("# N shape ns_per_call\n");
    for (int big_n = 1; big_n <= max_n; ++big_n) {
        for (const Shape& shape : kShapes) {
            const int n = big_n - shape.gate_size + 1;
            if (n < 1) continue;
            std::vector<Qubit> group(n), gate;
            for (int i = 0; i < n; ++i) group[i] = i;
            Qubit next = n;
            for (int j = 0; j < shape.new_before_shared; ++j) gate.push_back(next++);
            gate.push_back(group[n / 2]);
            for (int j = 0; j < shape.new_after_shared; ++j) gate.push_back(next++);
            const auto a = random_diagonal(n, rng), g = random_diagonal(shape.gate_size, rng);
            std::vector<Complex> out(std::size_t{1} << big_n);
            const double ns = meldix::kernels::perf::ns_per_call([&](long i) {
                meldix::kernels::diagonal_product(a.data(), group, g.data(), gate, out.data());
                meldix::kernels::perf::sink = out[i % out.size()].real();
            });
            std::printf("%d %s %.1f\n", big_n, shape.name, ns);
            std::fflush(stdout);
        }
    }
    return 0;
}
