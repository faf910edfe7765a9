#pragma once
// Plain attributes backed by nb::object members: reading hands out the stored object itself (no copy),
// and any value, None included, can be assigned.

#include <nanobind/nanobind.h>

#include "meldix/overrides.h"

namespace meldix::bindings {

namespace nb = nanobind;

template <class Class, class Owner>
void def_object_field(Class& cls, const char* name, nb::object Owner::* member) {
    cls.def_prop_rw(
        name, [member](const Owner& self) { return self.*member; },
        [member](Owner& self, nb::object value) { self.*member = std::move(value); },
        nb::for_setter(nb::arg("value").none()));
}

/// def_object_field registered as native (see overrides.h): C++ callers may read the member itself wherever
/// Python's lookup would reach this attribute.
template <class Class, class Owner>
void def_native_object_field(Class& cls, const char* name, nb::object Owner::* member) {
    def_object_field(cls, name, member);
    register_native(cls, name);
}

}  // namespace meldix::bindings
