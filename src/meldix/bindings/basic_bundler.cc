// Module vantle.meldix.strategies.basic_bundler: the base grouper and its product on the union of qubits.

#include "meldix/strategies/basic_bundler.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gate_init.h"
#include "meldix/bindings/module.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(basic_bundler, m) {
    bindings::attach_module();
    m.attr("np") = nb::module_::import_("numpy");
    // GateGrouper is imported before the class is bound, so it is a registered type when
    // nb::class_ names it as the base of BasicBundler; the module also re-exports it.
    m.attr("GateGrouper") = nb::module_::import_("vantle.meldix.strategies.grouper").attr("GateGrouper");

    nb::class_<BasicBundler, GateGrouper> bundler(m, "BasicBundler", nb::type_slots(bindings::gate_slots));
    // qbit_limit may be None and defaults to 4.
    bundler.def(nb::init<nb::object>(), "qbit_limit"_a.none() = 4)
        .def(
            "can_group",
            [](nb::handle self, nb::handle gate) { return nb::cast<BasicBundler&>(self).can_group(self, gate); },
            "gate"_a.none())
        .def(
            "group",
            [](nb::handle self, nb::handle gate, nb::handle left) {
                // Each lambda takes self as a handle and casts it, passing the Python object on
                // along with the C++ part. truthy turns any Python value for left into a bool.
                nb::cast<BasicBundler&>(self).group(self, gate, truthy(left));
            },
            "gate"_a.none(), "left"_a.none())
        .def(
            "_group_right",
            [](nb::handle self, nb::handle matrix, nb::handle qbits) {
                // The raw matrix and qbits handles are passed on unconverted.
                nb::cast<BasicBundler&>(self).group_right(self, matrix, qbits);
            },
            "matrix"_a.none(), "qbits"_a.none(), "Group from the right\nA <- AG")
        .def(
            "_group_left",
            [](nb::handle self, nb::handle matrix, nb::handle qbits) {
                nb::cast<BasicBundler&>(self).group_left(self, matrix, qbits);
            },
            "matrix"_a.none(), "qbits"_a.none(), "Group from the left\nA <- GA");
    // _limit is exposed as a field on BasicBundler::limit.
    bindings::def_object_field(bundler, "_limit", &BasicBundler::limit);
    register_native(bundler, {"can_group", "group", "_group_right", "_group_left"});
}
