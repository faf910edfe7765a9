// Micro-benchmark of embed_product on the usual merge shape: the gate shares one qubit with the group and
// brings k-1 new ones, so n = N-k+1. Cases with N < k cannot have that shape and are skipped.
//
// The group is [0 .. n-1]; the shared qubit is its middle one and sits second in the gate (first when k = 1),
// between the new qubits, so the timed merge does not depend on the lists lining up.
//
// Output: a header line starting with '#', then one line per case: `N k side ns_per_call`, timed by
// perf::ns_per_call.
//
// Usage: embed_perf [max_N]   (default 8)
#include "meldix/kernels/embed.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "meldix/kernels/perf.perf.h"

namespace {

using meldix::kernels::Complex;
using meldix::kernels::Qubit;
using meldix::kernels::Side;

std::vector<Complex> random_matrix(int qubits, std::mt19937_64& rng) {
    return meldix::kernels::perf::random_values(std::size_t{1} << (2 * qubits), rng);
}

}  // namespace

int main(int argc, char** argv) {
    const int max_n = argc > 1 ? std::atoi(argv[1]) : 8;
    std::mt19937_64 rng(2024);
    std::printf("# N k side ns_per_call\n");
    for (int big_n = 1; big_n <= max_n; ++big_n) {
        for (int k = 1; k <= 3; ++k) {
            if (big_n < k) continue;
            const int n = big_n - k + 1;
            std::vector<Qubit> group(n);
            for (int i = 0; i < n; ++i) group[i] = i;
            std::vector<Qubit> gate;
            for (int j = 0; j < k - 1; ++j) gate.push_back(n + j);
            gate.insert(gate.begin() + (k > 1 ? 1 : 0), group[n / 2]);
            const auto a = random_matrix(n, rng), g = random_matrix(k, rng);
            std::vector<Complex> out(std::size_t{1} << (2 * big_n));
            for (Side side : {Side::kLeft, Side::kRight}) {
                const double ns = meldix::kernels::perf::ns_per_call([&](long i) {
                    meldix::kernels::embed_product(side, a.data(), group, g.data(), gate, out.data());
                    meldix::kernels::perf::sink = out[i % out.size()].real();
                });
                std::printf("%d %d %s %.1f\n", big_n, k, side == Side::kLeft ? "left" : "right", ns);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
