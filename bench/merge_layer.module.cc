// Bench-only module vantle.meldix._merge_bench (built with -DMELDIX_BENCH_MODULES=ON, never shipped):
// times one merge as a policy loop makes it, through the native layer, against its parts.

#include <nanobind/nanobind.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "meldix/arrays.h"
#include "meldix/bindings/module.h"
#include "meldix/kernels/embed.h"
#include "meldix/kernels/qubits.h"
#include "meldix/python.h"
#include "meldix/strategies/basic_bundler.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

namespace {

// Nanoseconds per call of each case, the best of `rounds` rounds of `repeats` calls. Rounds interleave the
// cases, so a machine whose speed drifts affects them alike.
std::vector<double> best_ns(long repeats, int rounds, const std::vector<std::function<void()>>& cases) {
    std::vector<double> best(cases.size(), 1e300);
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; i < repeats; ++i) cases[c]();
            const auto elapsed = std::chrono::steady_clock::now() - start;
            best[c] = std::min(best[c], std::chrono::duration<double, std::nano>(elapsed).count() / repeats);
        }
    }
    return best;
}

// One merge of `gate` into `group` as the policy loops make it, the grouper reading the gate's fields; before
// every merge the group is reset to the same unitary on a fresh list of the same qubits, held by the group
// alone, as in the loops. The reset's own time is subtracted.
nb::dict time_merge(nb::object group, nb::object gate, nb::object group_matrix, nb::object group_qbits, bool left,
                    long repeats, int rounds) {
    BasicBundler& bundler = cpp_part<BasicBundler>(group);
    const QubitList gate_read = gate_qubits(gate);
    const QubitList own = read_qubits(group_qbits);
    const auto reset = [&] {
        bundler.data = group_matrix;
        bundler.qbits = int_list(own.qubits);
    };

    ComplexArray a = complex_view(group_matrix), g = complex_view(cpp_part<Gate>(gate).data);
    const kernels::QubitVector united = kernels::union_qubits(own.qubits, gate_read.qubits);
    const std::size_t dim = std::size_t{1} << united.size();
    std::vector<Complex> out(dim * dim);
    const auto side = left ? kernels::Side::kLeft : kernels::Side::kRight;

    const std::vector<double> times =
        best_ns(repeats, rounds,
                {reset,
                 [&] {
                     reset();
                     grouper_group(group, gate, left);
                 },
                 [&] { kernels::embed_product(side, a.data, own.qubits, g.data, gate_read.qubits, out.data()); },
                 [&] {
                     Complex* buffer = nullptr;
                     nb::object array = new_complex_array({dim, dim}, &buffer);
                 }});

    nb::dict result;
    result["native"] = times[1] - times[0];
    result["kernel"] = times[2];
    result["allocation"] = times[3];
    return result;
}

// Nanoseconds for the given products run back to back: each record is (left, group qubits, gate qubits), as
// recorded from a policy's merges. Matrix entries do not affect the time; one buffer serves every size.
double time_products(nb::list records, int rounds) {
    struct Product {
        kernels::Side side;
        kernels::QubitVector group, gate;
    };
    std::vector<Product> products;
    std::size_t largest = 1;
    for (nb::handle record : records) {
        nb::tuple fields = nb::borrow<nb::tuple>(record);
        Product product{truthy(fields[0]) ? kernels::Side::kLeft : kernels::Side::kRight, read_qubits(fields[1]).qubits,
                        read_qubits(fields[2]).qubits};
        const std::size_t united = kernels::union_qubits(product.group, product.gate).size();
        largest = std::max(largest, std::size_t{1} << (2 * united));
        products.push_back(std::move(product));
    }
    std::vector<Complex> a(largest, Complex(0.5, 0.25)), g(largest, Complex(0.25, -0.5)), out(largest);
    const std::vector<double> times = best_ns(1, rounds, {[&] {
                                                  for (const Product& product : products) {
                                                      kernels::embed_product(product.side, a.data(), product.group,
                                                                             g.data(), product.gate, out.data());
                                                  }
                                              }});
    return times[0];
}

}  // namespace

NB_MODULE(_merge_bench, m) {
    bindings::attach_module();
    nb::module_::import_("vantle.meldix.strategies.basic_bundler");
    m.def("time_merge", &time_merge, "group"_a, "gate"_a, "group_matrix"_a, "group_qbits"_a, "left"_a, "repeats"_a,
          "rounds"_a);
    m.def("time_products", &time_products, "records"_a, "rounds"_a);
}
