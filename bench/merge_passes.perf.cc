// The merge passes alone, on gate records as the plugin's records path runs them (kernels/record_rules.h): the
// greedy pass of the default plugin (qbit_limit 3, priority "adding_cost"), the linear pass ("naive", qbit_limit 3)
// and the neighbour pass ("adjacent", nbqbits_target 2). Built from the kernels only: no Python, no reading or
// writing of host circuits, so that the figure compares with a fuser's own time.
//
// Each gate list is a file that bench/plugin.py writes from the very circuits it compiles and hands to qsim's
// fuser (write_gate_list there): one line with the number of definitions; per definition one line with its side
// and its row-major entries as real and imaginary parts in Python's float.hex form (read back exactly); one line
// with the number of gates; per gate one line with its definition's number, its qubit count and its qubits. A gate
// record stores its definition's entries in place, as the records path stores a host array.
//
// Output: a header line starting with '#', then per file and pass one line: `pass gates ns_per_gate records_out`.
// A pass consumes its records, so each run times one pass over a fresh copy of the list (the copy is not timed);
// the figure is the best run's time over the gate count, the runs repeated for at least half a second. records_out
// counts the records left with qubits, the operations the plugin writes: bench/plugin.py checks it against the
// plugin's own output.
//
// Usage: merge_passes_perf <gate list>...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "meldix/kernels/gate_record.h"
#include "meldix/kernels/perf.perf.h"
#include "meldix/kernels/record_rules.h"

namespace {

using meldix::kernels::Complex;
using meldix::kernels::GateRecord;
using meldix::kernels::StoredMatrix;

/// A gate list as read: the definitions' entries, and the gates as records that point into them.
struct GateList {
    std::vector<std::vector<Complex>> definitions;
    std::vector<GateRecord> gates;
};

/// Reads the next whitespace-separated token of `in` as T (an integer, or a double in any form strtod reads).
template <class T>
T next(std::istream& in, const std::string& path) {
    std::string token;
    if (!(in >> token)) throw std::runtime_error(path + ": the file ends early");
    char* end = nullptr;
    T value{};
    if constexpr (std::is_floating_point_v<T>) {
        value = std::strtod(token.c_str(), &end);
    } else {
        value = static_cast<T>(std::strtoll(token.c_str(), &end, 10));
    }
    if (end != token.c_str() + token.size()) throw std::runtime_error(path + ": not a number: " + token);
    return value;
}

GateList read_gate_list(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error(path + ": cannot open");
    std::stringstream in;
    in << file.rdbuf();
    GateList list;
    list.definitions.resize(next<std::size_t>(in, path));
    std::vector<std::size_t> sides;
    for (std::vector<Complex>& entries : list.definitions) {
        const auto side = next<std::size_t>(in, path);
        sides.push_back(side);
        entries.resize(side * side);
        for (Complex& z : entries) {
            const double re = next<double>(in, path);
            z = {re, next<double>(in, path)};
        }
    }
    list.gates.resize(next<std::size_t>(in, path));
    for (std::size_t i = 0; i < list.gates.size(); ++i) {
        GateRecord& gate = list.gates[i];
        const auto definition = next<std::size_t>(in, path);
        if (definition >= list.definitions.size()) throw std::runtime_error(path + ": no such definition");
        const auto count = next<std::size_t>(in, path);
        for (std::size_t q = 0; q < count; ++q) gate.qubits.push_back(next<std::int64_t>(in, path));
        if (sides[definition] != std::size_t{1} << count) throw std::runtime_error(path + ": a gate's size differs");
        gate.stored = StoredMatrix(list.definitions[definition].data(), sides[definition], sides[definition], false,
                                   static_cast<std::int64_t>(definition));
        gate.origin = static_cast<std::int64_t>(i);
    }
    return list;
}

struct Timed {
    double ns_per_gate;
    std::size_t records_out;
};

Timed time_pass(const std::vector<GateRecord>& gates,
                const std::function<std::vector<GateRecord>(std::vector<GateRecord>)>& pass) {
    using Clock = std::chrono::steady_clock;
    double best = 1e300, spent = 0;
    std::size_t out = 0;
    for (int run = 0; run < 5 || spent < 5e8; ++run) {
        std::vector<GateRecord> copy = gates;
        const auto start = Clock::now();
        std::vector<GateRecord> merged = pass(std::move(copy));
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        best = std::min(best, ns);
        spent += ns;
        out = static_cast<std::size_t>(
            std::count_if(merged.begin(), merged.end(), [](const GateRecord& r) { return !r.qubits.empty(); }));
        meldix::kernels::perf::sink = static_cast<double>(out);
    }
    return {best / static_cast<double>(gates.size()), out};
}

}  // namespace

int main(int argc, char** argv) {
    namespace kernels = meldix::kernels;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <gate list>...\n", argv[0]);
        return 2;
    }
    // GreedyPolicy(qbit_limit=3, priority="adding_cost") as the records read it: every gate takes part, its groups
    // are basic bundlers.
    const kernels::GreedyOptions greedy{3, kernels::Priority::kAddingCost, kernels::QubitSet()};
    using Bundlers = kernels::Admission<kernels::AllGates, kernels::BundlerMerge>;
    const std::pair<const char*, std::function<std::vector<GateRecord>(std::vector<GateRecord>)>> passes[] = {
        {"greedy",
         [&](std::vector<GateRecord> gates) {
             return kernels::greedy_merge_records<kernels::AllGates, Bundlers>(std::move(gates), greedy);
         }},
        {"linear", [](std::vector<GateRecord> gates) { return kernels::linear_runs_records(std::move(gates), 3); }},
        {"neighbour",
         [](std::vector<GateRecord> gates) { return kernels::neighbour_pass_records(std::move(gates), 2); }},
    };
    std::printf("# pass gates ns_per_gate records_out\n");
    try {
        for (int file = 1; file < argc; ++file) {
            const GateList list = read_gate_list(argv[file]);
            for (const auto& [name, pass] : passes) {
                const Timed timed = time_pass(list.gates, pass);
                std::printf("%s %zu %.1f %zu\n", name, list.gates.size(), timed.ns_per_gate, timed.records_out);
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
