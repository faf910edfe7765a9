#pragma once
// What every built-in policy module binds the same way: the class, its `apply` and its option attributes.

#include <nanobind/nanobind.h>

#include "meldix/bindings/gc_slots.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/strategy.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

/// Binds the policy class `Derived` (a Policy with `void apply(nb::handle self, nb::handle circuit)`) as a
/// Strategy, with `apply` registered as native.
template <class Derived>
nb::class_<Derived, Strategy> bind_policy(nb::handle scope, const char* name) {
    nb::class_<Derived, Strategy> cls(scope, name, nb::dynamic_attr(), nb::type_slots(gc_slots<Policy>));
    def_native(
        cls, "apply", [](nb::handle self, nb::handle circuit) { cpp_part<Derived>(self).apply(self, circuit); },
        "circuit"_a.none());
    return cls;
}

/// Binds the option `name` held in `member` as a plain attribute (any value, no copy), registered as native:
/// the policy's loop reads the field directly unless a subclass replaced the attribute.
template <class Derived>
void def_option(nb::class_<Derived, Strategy>& cls, const char* name, nb::object Derived::* member) {
    def_native_prop_rw(
        cls, name, [member](nb::handle self) { return nb::object(cpp_part<Derived>(self).*member); },
        [member](nb::handle self, nb::object value) { cpp_part<Derived>(self).*member = std::move(value); },
        nb::for_setter("value"_a.none()));
}

}  // namespace meldix::bindings
