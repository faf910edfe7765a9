#pragma once
// How every C++ grouper is bound: the class, its fields, and the grouper operations it implements itself.

#include <nanobind/nanobind.h>

#include <type_traits>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/pickle.h"
#include "meldix/bindings/signature.h"
#include "meldix/gate.h"
#include "meldix/overrides.h"
#include "meldix/strategies/grouper.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

/// Whether T declares `admits` / `absorb` itself rather than inheriting them.
template <class T>
inline constexpr bool declares_admits = std::is_same_v<decltype(&T::admits), bool (T::*)(nb::handle, nb::handle)>;
template <class T>
inline constexpr bool declares_absorb =
    std::is_same_v<decltype(&T::absorb), void (T::*)(nb::handle, nb::handle, nb::handle)>;

/// The Python docstrings of a grouper bound by bind_grouper: its class and each operation that the helper binds
/// for it. An operation that T does not define itself is inherited with its documentation, and its entry is
/// not read; "" stands for no docstring.
struct GrouperDocs {
    const char* cls = "";
    const char* init = "";
    const char* can_group = "";
    const char* group = "";
};

/// The signature lines of the grouper operations.
inline constexpr const char* kCanGroupShape = "(self, gate: Gate) -> bool";
inline constexpr const char* kGroupShape = "(self, gate: Gate, left: bool) -> None";

/// Binds the grouper class T (base Base), documented by `docs`: its fields as native attributes, its state for
/// copies and pickles (pickle.h) and, for each of `can_group` and `group` that T implements itself, a native method
/// running exactly T's implementation (a qualified call), so that `super()` calls from Python subclasses reach it.
/// The constructor is bound by the caller, with `docs.init`.
template <class T, class Base>
nb::class_<T, Base> bind_grouper(nb::handle scope, const char* name, const GrouperDocs& docs) {
    nb::class_<T, Base> cls = *docs.cls ? nb::class_<T, Base>(scope, name, docs.cls, nb::type_slots(gc_slots<Gate>))
                                        : nb::class_<T, Base>(scope, name, nb::type_slots(gc_slots<Gate>));
    def_fields(cls, T::fields());
    def_pickle<T>(cls);
    if constexpr (declares_admits<T>) {
        def_method(
            cls, "can_group", kCanGroupShape,
            [](nb::handle self, nb::handle gate) { return cpp_part<T>(self).T::admits(self, gate); },
            "gate"_a.none(), docs.can_group);
    }
    if constexpr (declares_absorb<T>) {
        def_method(
            cls, "group", kGroupShape,
            [](nb::handle self, nb::handle gate, nb::handle left) { cpp_part<T>(self).T::absorb(self, gate, left); },
            "gate"_a.none(), "left"_a.none(), docs.group);
    }
    return cls;
}

/// bind_grouper, with the constructor `__init__(args...)` (Init<Args...>) and its argument descriptions.
template <class T, class Base, class... Args, class... Extra>
nb::class_<T, Base> bind_grouper(nb::handle scope, const char* name, const GrouperDocs& docs, Init<Args...> init,
                                 const Extra&... extra) {
    nb::class_<T, Base> cls = bind_grouper<T, Base>(scope, name, docs);
    def_init<T>(cls, init, extra..., docs.init);
    return cls;
}

}  // namespace meldix::bindings
