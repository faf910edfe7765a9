#pragma once
// Python code may replace any operation of the built-in classes: in a subclass, or on one instance. C++
// callers ask `is_native(obj, name)` before each call they would make by name, and call the C++
// implementation directly when it answers true (no Python call), the attribute through Python otherwise.
// Dispatchers that do this for one operation are named `<receiver>_<operation>` (gate_matrix,
// grouper_can_group, policy_fuse_gates, ...); a loop may resolve its hooks once per call.
//
// Abstract operations make their class, and every subclass that does not replace them, refuse to be
// instantiated with a TypeError raised before any constructor code runs.
//
// Reach of both registries: they hold the attribute objects of the class they were given. A Python subclass
// inherits them through its method resolution order; a C++ subclass bound separately with nanobind has
// attributes of its own, so it registers its native operations and declares its abstract ones itself.

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// Records the attribute `name` that the bound class `cls` defines itself as a C++ implementation.
/// Bindings call it through the def_native helpers below, never alone.
void register_native(nb::handle cls, const char* name);

/// True when Python's attribute lookup of `name` (an interned string) on `obj` would reach a registered C++
/// implementation: the class does not replace `__getattribute__`, the class attribute found is registered and,
/// unless it is a data descriptor (a property), no entry of the instance's own dictionary shadows it. One
/// method-cache lookup, plus one dictionary lookup when the instance has attributes of its own.
bool is_native(nb::handle obj, nb::handle name);

/// The attribute `name` that `super(derived, obj)` finds for an object whose class is `type`: the first class after
/// `derived` in the method resolution order of `type` that defines it; invalid when none does.
nb::object super_attribute(PyTypeObject* type, nb::handle derived, nb::handle name);

/// Whether `attribute` is an attribute object registered as native (register_native).
bool is_registered(nb::handle attribute);

/// is_native, and every class of the object's method resolution order that registered `name` still holds its own:
/// for an operation that a derived class extends by calling its base's (`super()`), so that a replacement on the
/// base is reached.
bool is_native_throughout(nb::handle obj, nb::handle name);

/// True when Python's lookup of `name` on the class `type` (as for any of its instances without attributes of their
/// own) reaches a registered C++ implementation.
bool reaches_native(PyTypeObject* type, nb::handle name);

/// True when `obj.<name> = value` would reach a registered C++ property: is_native for a data descriptor, and
/// the class does not replace `__setattr__`.
bool is_native_assignment(nb::handle obj, nb::handle name);

/// For a registered C++ property `name`: whether reads (and, with `assignment`, assignments) of it on any
/// instance of `type` reach it. Instance dictionaries never matter for a data descriptor.
bool reaches_native_property(PyTypeObject* type, nb::handle name, bool assignment);

/// Every registered name, as (the class that registered it, the name), in the order registered.
std::vector<std::pair<nb::handle, nb::handle>> registered_names();

/// Whether Python code replaced nothing that C++ would call or read on `obj`: every attribute registered as native
/// on its class or a base is what Python's lookup reaches, on the class and on this instance.
bool is_untouched(nb::handle obj);
/// Whether Python code replaced nothing registered as native on the class `cls` or its bases (instances aside).
bool is_class_untouched(nb::handle cls);

/// Makes calls of the bound class `cls` (`cls(...)`) run the `__init__` that Python's lookup finds, as they do for
/// any Python class: a replaced `__init__` then runs. nanobind's faster call would run the bound one regardless.
void init_through_lookup(nb::handle cls);

/// Marks the attributes `names` of the bound class `cls` as abstract (see the file comment).
void declare_abstract(nb::handle cls, std::initializer_list<const char*> names);

/// Makes direct Python subclasses of `cls` usable without calling its `__init__`: their C++ part
/// is zero-initialised as soon as they are created. Only for stateless classes without a vtable.
void allow_implicit_init(nb::handle cls);

/// Binds the method `name` and registers it as native, in one step.
template <class Class, class Func, class... Extra>
Class& def_native(Class& cls, const char* name, Func&& f, const Extra&... extra) {
    cls.def(name, std::forward<Func>(f), extra...);
    register_native(cls, name);
    return cls;
}

/// Binds the static method `name` and registers it as native, in one step.
template <class Class, class Func, class... Extra>
Class& def_native_static(Class& cls, const char* name, Func&& f, const Extra&... extra) {
    cls.def_static(name, std::forward<Func>(f), extra...);
    register_native(cls, name);
    return cls;
}

/// Binds the read-only property `name` and registers it as native, in one step.
template <class Class, class Getter, class... Extra>
Class& def_native_prop_ro(Class& cls, const char* name, Getter&& get, const Extra&... extra) {
    cls.def_prop_ro(name, std::forward<Getter>(get), extra...);
    register_native(cls, name);
    return cls;
}

/// Binds the property `name` and registers it as native, in one step.
template <class Class, class Getter, class Setter, class... Extra>
Class& def_native_prop_rw(Class& cls, const char* name, Getter&& get, Setter&& set, const Extra&... extra) {
    cls.def_prop_rw(name, std::forward<Getter>(get), std::forward<Setter>(set), extra...);
    register_native(cls, name);
    return cls;
}

}  // namespace MELDIX_EXPORT meldix
