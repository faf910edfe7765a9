#pragma once
// Plain attributes backed by nb::object members: reading hands out the stored object itself (no copy),
// and any value, None included, can be assigned.

#include <nanobind/nanobind.h>

#include "meldix/fields.h"
#include "meldix/overrides.h"

namespace meldix::bindings {

namespace nb = nanobind;

template <class Class, class Owner>
void def_object_field(Class& cls, const char* name, nb::object Owner::*member) {
    cls.def_prop_rw(
        name, [member](const Owner& self) { return self.*member; },
        [member](Owner& self, nb::object value) { self.*member = std::move(value); },
        nb::for_setter(nb::arg("value").none()));
}

/// Binds every field of `list` (fields.h) as a plain attribute registered as native, so that C++ code reads and
/// assigns the member itself wherever Python's lookup would reach this attribute.
template <class Class, class Owner, std::size_t N>
void def_fields(Class& cls, const FieldList<Owner, N>& list) {
    for (const Field<Owner>* field : list) {
        def_object_field(cls, field->name(), field->member());
        register_native(cls, field->name());
    }
}

}  // namespace meldix::bindings
