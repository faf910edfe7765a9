// Module vantle.meldix.strategies.basic_bundler: the base grouper and its product on the union of qubits.

#include "meldix/strategies/basic_bundler.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(basic_bundler, m) {
    bindings::attach_module();
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("GateGrouper") = nb::module_::import_("vantle.meldix.strategies.grouper").attr("GateGrouper");

    auto bundler = bindings::bind_grouper<BasicBundler, GateGrouper>(
        m, "BasicBundler", nullptr, bindings::Init<nb::object>(), "qbit_limit"_a.none() = 4);
    def_native(
        bundler, "_group_right",
        [](nb::handle self, nb::handle matrix, nb::handle qbits) {
            cpp_part<BasicBundler>(self).multiply_in(self, kernels::Side::kRight, matrix, read_qubits(qbits));
        },
        "matrix"_a.none(), "qbits"_a.none(), "Group from the right\nA <- AG");
    def_native(
        bundler, "_group_left",
        [](nb::handle self, nb::handle matrix, nb::handle qbits) {
            cpp_part<BasicBundler>(self).multiply_in(self, kernels::Side::kLeft, matrix, read_qubits(qbits));
        },
        "matrix"_a.none(), "qbits"_a.none(), "Group from the left\nA <- GA");
}
