#pragma once
// The constructor that Gate and the grouper interface bind alike. The interface adds no field to Gate and
// declares no constructor: a grouper derived from it in Python may build its Gate part with `Gate.__init__`.

#include <nanobind/nanobind.h>

#include <type_traits>

#include "meldix/bindings/init.h"
#include "meldix/gate.h"
#include "meldix/strategies/grouper.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

template <class Class>
void def_gate_init(Class& cls, const char* doc = "") {
    using T = typename Class::Type;
    using Built = std::conditional_t<std::is_same_v<T, Gate>, Builds<Gate, GateGrouper>, Builds<T>>;
    def_init(Built{}, cls,
             Init<nb::object, nb::object, nb::object, nb::object, nb::object>(
                 "(self, data: numpy.ndarray, qbits: list[int], name: str | list[str | None] | None, diagonal: bool, "
                 "ctrls: list[int] | None) -> None"),
             "data"_a.none(),
             "qbits"_a.none(), "name"_a = nb::none(), "diagonal"_a = false, "ctrls"_a = nb::none(), doc);
}

}  // namespace meldix::bindings
