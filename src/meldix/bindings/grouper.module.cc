// Module vantle.meldix.strategies.grouper: the grouper interface.

#include "meldix/strategies/grouper.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/gate_constructor.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/module.h"
#include "meldix/overrides.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(grouper, m) {
    bindings::attach_module();
    m.attr("Gate") = nb::module_::import_("vantle.meldix.gate").attr("Gate");

    nb::class_<GateGrouper, Gate> grouper(m, "GateGrouper", nb::type_slots(bindings::gc_slots<Gate>));
    bindings::def_gate_init(grouper);
    grouper.def(
               "can_group", [](nb::handle, nb::handle) {}, "gate"_a.none())
        .def("group", [](nb::handle, nb::handle, nb::handle) {}, "gate"_a.none(), "left"_a.none());
    declare_abstract(grouper, {"can_group", "group"});
}
