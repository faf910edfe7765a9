#pragma once
// The Gate constructor signature, shared by every class that keeps it.

#include <nanobind/nanobind.h>

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

template <class Class>
void def_gate_init(Class& cls) {
    cls.def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object>(), "data"_a.none(), "qbits"_a.none(),
            "name"_a = nb::none(), "diagonal"_a = false, "ctrls"_a = nb::none());
}

}  // namespace meldix::bindings
