#pragma once
// The constructor signature that Gate and every grouper interface bind alike.

#include <nanobind/nanobind.h>

#include "meldix/bindings/init.h"
#include "meldix/gate.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

template <class Class>
void def_gate_init(Class& cls, const char* doc = "") {
    def_init<typename Class::Type, nb::object, nb::object, nb::object, nb::object, nb::object>(
        cls, "data"_a.none(), "qbits"_a.none(), "name"_a = nb::none(), "diagonal"_a = false, "ctrls"_a = nb::none(),
        doc);
}

}  // namespace meldix::bindings
