// Module vantle.meldix.strategies.basic_bundler: the base grouper and its product on the union of qubits.

#include "meldix/strategies/basic_bundler.h"

#include <nanobind/nanobind.h>

#include <string>

#include "meldix/bindings/docstrings.h"
#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/strategies/defaults.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(basic_bundler, m) {
    bindings::attach_module();
    m.doc() = "The base grouper, BasicBundler: products of gates on the union of their qubits.";
    // np and GateGrouper become module attributes. GateGrouper is imported before bind_grouper
    // below names it as the base.
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("GateGrouper") = nb::module_::import_("vantle.meldix.strategies.grouper").attr("GateGrouper");

    namespace options = bindings::option_docs;
    // The class docstring puts the shared qbit_limit text from option_docs between two fixed
    // paragraphs.
    const std::string bundler_text = bindings::doc(R"DOC(
The base grouper: adopts its first gate unchanged, then multiplies every further gate in on the union
of the qubits (the group's qubits in order, then the gate's new ones in the gate's order).

)DOC") + options::qbit_limit_of_bundler() + R"DOC(

A gate is admitted when the group is empty, or when it shares a qubit with the group and their union
spans at most the limit.)DOC";
    // The class, constructor, can_group and group docstrings are passed by designated field.
    // qbit_limit may be None and defaults to defaults::kQbitLimit.
    auto bundler = bindings::bind_grouper<BasicBundler, GateGrouper>(
        m, "BasicBundler",
        {.cls = bundler_text.c_str(),
         .init = "An empty group, on no qubit, with the limit qbit_limit; nothing is checked.",
         .can_group = "True when the group is empty, or when `gate` shares a qubit with it and their union spans at\n"
                      "most _limit distinct qubits, controls included.",
         .group = "Adopts `gate` into an empty group; otherwise multiplies its full unitary in on the union of the\n"
                  "qubits, after the group when `left` is true (G·A) and before it otherwise (A·G)."},
        bindings::Init<nb::object>("(self, qbit_limit: int) -> None"), "qbit_limit"_a.none() = defaults::kQbitLimit);
    // kRight gives the A·G product of group's docstring. read_qubits turns qbits into a QubitList
    // before multiply_in sees it.
    bindings::def_method(
        bundler, "_group_right", "(self, matrix: numpy.ndarray, qbits: list[int]) -> None",
        [](nb::handle self, nb::handle matrix, nb::handle qbits) {
            cpp_part<BasicBundler>(self).multiply_in(self, kernels::Side::kRight, matrix, read_qubits(qbits));
        },
        "matrix"_a.none(), "qbits"_a.none(), "Group from the right\nA <- AG");
    // Same call with kLeft, giving G·A. Both methods call multiply_in directly rather than going
    // through group.
    bindings::def_method(
        bundler, "_group_left", "(self, matrix: numpy.ndarray, qbits: list[int]) -> None",
        [](nb::handle self, nb::handle matrix, nb::handle qbits) {
            cpp_part<BasicBundler>(self).multiply_in(self, kernels::Side::kLeft, matrix, read_qubits(qbits));
        },
        "matrix"_a.none(), "qbits"_a.none(), "Group from the left\nA <- GA");
}
