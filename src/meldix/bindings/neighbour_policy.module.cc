// Module vantle.meldix.strategies.neighbour_policy: gates of a target width absorb the neighbouring gates that
// act only on their qubits.

#include "meldix/strategies/neighbour_policy.h"

#include <nanobind/nanobind.h>

#include <string>

#include "meldix/bindings/docstrings.h"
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

// Builds the Python module for the neighbour policy, which binds the native AdjacentGrouper and
// NeighbourPolicy and the free scan meldix_pass. The grouper is bound first, because the policy's
// documentation describes seeds grown through it. The scan reads a circuit from a seed position
// and grows a passed AdjacentGrouper. The policy is bound last, on the Python Strategy class
// fetched at the top.
NB_MODULE(neighbour_policy, m) {
    bindings::attach_module();
    m.doc() = "The neighbour policy, NeighbourPolicy, its grouper AdjacentGrouper and its scan, meldix_pass.";
    // Each import runs when this module loads. A failed import makes loading this module fail, so
    // those modules must be importable first.
    m.attr("BasicBundler") = nb::module_::import_("vantle.meldix.strategies.basic_bundler").attr("BasicBundler");
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    // Designated initialisers must follow the member order of GrouperDocs. Members left out, such
    // as a group text, take their default.
    const bindings::GrouperDocs grouper_docs{
        .cls = bindings::doc(R"DOC(
The neighbour policy's grouper: holds a seed gate and absorbs gates that act only on its open qubits.

The seed `gate` is taken in through group(), and every one of its qubits is open at first. A gate
that the group refuses closes its qubits, so that no later gate on one of them is moved past it. The
group never grows beyond its seed's qubits. _remaining_fusing_qbits holds the open qubits.)DOC"),
        .init = "A group holding the seed `gate`, every qubit of which is open.",
        .can_group = "True when every qubit of `gate` is open; otherwise closes the gate's qubits and returns False."};
    // The one constructor argument is a handle, and .none() lets None reach it instead of being
    // refused by nanobind. The returned class object is kept so the two extra methods below attach
    // to it.
    auto grouper = bindings::bind_grouper<AdjacentGrouper, BasicBundler>(
        m, "AdjacentGrouper", grouper_docs, bindings::Init<nb::handle>("(self, gate: Gate) -> None"), "gate"_a.none());
    // cpp_part fetches the native AdjacentGrouper of the Python object, and self is passed along
    // as well.
    bindings::def_method(
        grouper, "has_remaining_fusing_qbits", "(self) -> bool",
        [](nb::handle self) { return cpp_part<AdjacentGrouper>(self).has_remaining(self); },
        "Whether any qubit is still open.");
    // A new set is made rather than the current one being cleared, so any set read earlier is not
    // changed by this call.
    bindings::def_method(
        grouper, "reset_remaining_fusing_qbits", "(self) -> None",
        [](nb::handle self) { cpp_part<AdjacentGrouper>(self).reset_remaining(self); },
        "Opens every qubit of the group again, in a new set.");

    bindings::def_plain(
        m, "meldix_pass",
        "(circuit: Sequence[Gate], main_gate_index: int, fused_gate: AdjacentGrouper, forward: bool) -> list[int]",
        [](nb::handle circuit, nb::handle main_gate_index, nb::handle fused_gate, nb::handle forward) {
            // forward goes through truthy, so any Python value counts by its truth; when it is
            // omitted it defaults to true, a forward scan. The returned positions are turned into
            // a Python list of ints.
            return int_list(meldix_pass(circuit, main_gate_index, fused_gate, truthy(forward)));
        },
        "circuit"_a.none(), "main_gate_index"_a.none(), "fused_gate"_a.none(), "forward"_a.none() = true,
        bindings::doc(R"DOC(
One scan of `circuit` from the seed at `main_gate_index` (forward, or backward), growing the
AdjacentGrouper `fused_gate` with every gate it admits while it has open qubits. Returns the positions
it absorbed, in scan order; `circuit` is only read.)DOC"));

    namespace names = module_globals::neighbour_policy;
    // Registers the grouper and scan names of this module, so they show up among the globals that
    // Python code may replace.
    bind_module_names(m, {&names::AdjacentGrouper, &names::meldix_pass});
    namespace options = bindings::option_docs;
    // The options text is pasted between the two halves of the description. policy_text lives
    // until the function ends, so the c_str() taken from it below stays valid through bind_policy.
    const std::string policy_text = bindings::doc(R"DOC(
Merges the neighbours of the gates of a target size: each gate on exactly nbqbits_target qubits
absorbs the gates before and after it that act only on its qubits.

)DOC") + options::nbqbits_target() + "\n" + options::qbit_limit_of_neighbour() + R"DOC(

Each seed scans backward, then forward, with an AdjacentGrouper: a gate acting only on the seed's
open qubits is absorbed, any other gate closes its qubits, so that no later gate on them is moved
past it. A seed that absorbed any gate is replaced by its group, and the absorbed gates are removed.)DOC";
    // Both constructor arguments accept None and otherwise default to the shared constants
    // kNbqbitsTarget and kQbitLimit.
    bindings::bind_policy<NeighbourPolicy, Strategy>(
        m, "NeighbourPolicy",
        {.cls = policy_text.c_str(),
         .init = "Stores nbqbits_target as given. AssertionError, without a message, unless\n"
                 "nbqbits_target <= qbit_limit (checked while assertions run).",
         .apply = bindings::doc(R"DOC(
Rewrites the chunk `circuit` (a list or another mutable sequence of gates) in place: every seed
that absorbed a gate is replaced by its group. RuntimeError when Python code run meanwhile
changed a list chunk, which then keeps that change.)DOC")},
        bindings::Init<nb::object, nb::object>("(self, nbqbits_target: int, qbit_limit: int) -> None"),
        "nbqbits_target"_a.none() = defaults::kNbqbitsTarget, "qbit_limit"_a.none() = defaults::kQbitLimit);
}
