#pragma once
// Timing harness shared by the kernels' micro-benchmarks (*.perf.cc): each benchmark supplies one call of
// its case and prints the figure this returns.

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace meldix::kernels::perf {

/// Written by benchmarks with a value of each result, so the optimiser keeps calls whose result is unread.
inline volatile double sink;

/// `count` complex values whose parts are drawn from a standard normal distribution: benchmark inputs.
inline std::vector<std::complex<double>> random_values(std::size_t count, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    std::vector<std::complex<double>> values(count);
    for (auto& z : values) z = {normal(rng), normal(rng)};
    return values;
}

/// Nanoseconds per call of `call(i)`: calibrated to chunks of ~1 ms, the median chunk of 25 per run (which
/// shrugs off interruptions), the best of five runs.
template <class Call>
double ns_per_call(Call&& call) {
    using Clock = std::chrono::steady_clock;
    const auto run = [&](long calls) {
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i) call(i);
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    long calls = 1;
    while (true) {
        const double ns = run(calls);
        if (ns > 2e5) {
            calls = std::max(1L, static_cast<long>(calls * 1e6 / ns));
            break;
        }
        calls *= 4;
    }
    constexpr int kRuns = 5, kChunks = 25;
    double best = 1e300;
    for (int r = 0; r < kRuns; ++r) {
        std::vector<double> per_call;
        for (int c = 0; c < kChunks; ++c) per_call.push_back(run(calls) / calls);
        std::nth_element(per_call.begin(), per_call.begin() + kChunks / 2, per_call.end());
        best = std::min(best, per_call[kChunks / 2]);
    }
    return best;
}

}  // namespace meldix::kernels::perf
