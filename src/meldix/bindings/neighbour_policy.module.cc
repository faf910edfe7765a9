// Module vantle.meldix.strategies.neighbour_policy: gates of a target width absorb the neighbouring gates that
// act only on their qubits.

#include "meldix/strategies/neighbour_policy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/strategies/defaults.h"
#include "meldix/module_names.h"
#include "meldix/bindings/policy_class.h"
#include "meldix/strategies/adjacent_grouper.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(neighbour_policy, m) {
    bindings::attach_module();
    m.doc() = "The neighbour policy, NeighbourPolicy, its grouper AdjacentGrouper and its scan, meldix_pass.";
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    const bindings::GrouperDocs grouper_docs{
        .cls =
            "The neighbour policy's grouper: holds a seed gate and absorbs gates that act only on its open qubits.\n\n"
            "The seed `gate` is taken in through group(), and every one of its qubits is open at first. A gate\n"
            "that the group refuses closes its qubits, so that no later gate on one of them is moved past it. The\n"
            "group never grows beyond its seed's qubits. _remaining_fusing_qbits holds the open qubits.",
        .init = "A group holding the seed `gate`, every qubit of which is open.",
        .can_group = "True when every qubit of `gate` is open; otherwise closes the gate's qubits and returns False."};
    auto grouper = bindings::bind_grouper<AdjacentGrouper, BasicBundler>(
        m, "AdjacentGrouper", grouper_docs, bindings::Init<nb::handle>("(self, gate: Gate) -> None"), "gate"_a.none());
    bindings::def_method(
        grouper, "has_remaining_fusing_qbits", "(self) -> bool",
        [](nb::handle self) { return cpp_part<AdjacentGrouper>(self).has_remaining(self); },
        "Whether any qubit is still open.");
    bindings::def_method(
        grouper, "reset_remaining_fusing_qbits", "(self) -> None",
        [](nb::handle self) { cpp_part<AdjacentGrouper>(self).reset_remaining(self); },
        "Opens every qubit of the group again, in a new set.");

    bindings::def_plain(
        m, "meldix_pass",
        "(circuit: Sequence[Gate], main_gate_index: int, fused_gate: AdjacentGrouper, forward: bool) -> list[int]",
        [](nb::handle circuit, nb::handle main_gate_index, nb::handle fused_gate, nb::handle forward) {
            return int_list(meldix_pass(circuit, main_gate_index, fused_gate, truthy(forward)));
        },
        "circuit"_a.none(), "main_gate_index"_a.none(), "fused_gate"_a.none(), "forward"_a.none() = true,
        "One scan of `circuit` from the seed at `main_gate_index` (forward, or backward), growing the\n"
        "AdjacentGrouper `fused_gate` with every gate it admits while it has open qubits. Returns the positions\n"
        "it absorbed, in scan order; `circuit` is only read.");

    namespace names = module_globals::neighbour_policy;
    bind_module_names(m, {&names::AdjacentGrouper, &names::meldix_pass});
    bindings::bind_policy<NeighbourPolicy, Strategy>(
        m, "NeighbourPolicy",
        {.cls = "Merges the neighbours of the gates of a target size: each gate on exactly nbqbits_target qubits\n"
                "absorbs the gates before and after it that act only on its qubits.\n\n"
                "nbqbits_target (default 2): the exact number of qubits, controls included, of a seed gate. Stored\n"
                "    as given, read at every gate the pass examines.\n"
                "qbit_limit (default 4): checked once, not kept: AssertionError unless nbqbits_target <= qbit_limit\n"
                "    (while assertions run). A merged gate never grows beyond its seed's qubits.\n\n"
                "Each seed scans backward, then forward, with an AdjacentGrouper: a gate acting only on the seed's\n"
                "open qubits is absorbed, any other gate closes its qubits, so that no later gate on them is moved\n"
                "past it. A seed that absorbed any gate is replaced by its group, and the absorbed gates are removed.",
         .init = "Stores nbqbits_target as given. AssertionError, without a message, unless\n"
                 "nbqbits_target <= qbit_limit (checked while assertions run).",
         .apply = "Rewrites the chunk `circuit` (a list or another mutable sequence of gates) in place: every seed\n"
                  "that absorbed a gate is replaced by its group. RuntimeError when Python code run meanwhile\n"
                  "changed a list chunk, which then keeps that change."},
        bindings::Init<nb::object, nb::object>("(self, nbqbits_target: int, qbit_limit: int) -> None"),
        "nbqbits_target"_a.none() = defaults::kNbqbitsTarget, "qbit_limit"_a.none() = defaults::kQbitLimit);
}
