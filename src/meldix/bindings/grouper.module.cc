// Module vantle.meldix.strategies.grouper: the grouper interface.

#include "meldix/strategies/grouper.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/docstrings.h"
#include "meldix/bindings/gate_constructor.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/grouper_class.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/pickle.h"
#include "meldix/overrides.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(grouper, m) {
    bindings::attach_module();
    m.doc() = "The interface of the groupers, GateGrouper: a Gate that absorbs further gates.";
    // Importing vantle.meldix.gate binds Gate, which must be bound before GateGrouper can name it
    // as its base.
    m.attr("Gate") = nb::module_::import_("vantle.meldix.gate").attr("Gate");

    // GateGrouper adds no fields to Gate, so Gate's garbage-collection slots serve it unchanged.
    nb::class_<GateGrouper, Gate> grouper(
        m, "GateGrouper",
        bindings::doc(R"DOC(
Interface of the groupers: a Gate that absorbs further gates, one at a time. It is constructed as a
Gate is.

A class supplies can_group(gate) and group(gate, left); without both it cannot be instantiated
(TypeError).)DOC"),
        nb::type_slots(bindings::gc_slots<Gate>));
    // The Gate constructor builds the group. A concrete grouper may bind its own __init__ on top,
    // as bind_grouper's caller does.
    bindings::def_gate_init(grouper,
                            bindings::doc(R"DOC(
The group's starting state, as a Gate takes it: `data` (the innermost matrix, or its
diagonal when `diagonal`) on the qubits `qbits`, with `name` and `ctrls` (the control
qubits that each nesting level adds).)DOC"));
    // A no-op body, made abstract by declare_abstract at the end of the module.
    bindings::def_plain(
        grouper, "can_group", bindings::kCanGroupShape, [](nb::handle, nb::handle) {}, "gate"_a.none(),
        "Whether group(gate, left) may take in `gate` now. Abstract here.");
    bindings::def_plain(
        grouper, "group", bindings::kGroupShape, [](nb::handle, nb::handle, nb::handle) {}, "gate"_a.none(),
        "left"_a.none(),
            "Absorbs `gate`: it acts after the gates already absorbed when `left` is true (G·A), before them\n"
            "otherwise (A·G). Abstract here.");
    // Copies and pickles carry the grouper's state through pickle.h's helpers.
    bindings::def_pickle<GateGrouper>(grouper);
    // Any class lacking either of these methods raises TypeError when instantiated.
    declare_abstract(grouper, {"can_group", "group"});
}
