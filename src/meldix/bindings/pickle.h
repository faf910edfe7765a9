#pragma once
// Copies and pickles of the public objects: gates, groupers and policies, and Python subclasses of them. An
// object's state is the tuple of its fields as its members hold them, in field-list order (fields.h), and its
// attribute dictionary, None when it has none. `copy.copy` then shares the field objects, `copy.deepcopy` copies
// them through its memo (two policies sharing a list still share one copy), and pickle needs nothing more.
//
// `__setstate__` fills a new instance, as `cls.__new__` gives it: it builds the native part of the instance's
// nearest bound class with every field None (Blank), fills the fields and marks the instance ready, running no
// Python code meanwhile; only then does it restore the dictionary, which may run Python code (a dict subclass's
// `keys()`). A `__setstate__` or `__init__` that this code calls on the object finds it built, and nanobind
// refuses it (TypeError) as it refuses a second `__init__`: nothing is ever built over fields another call
// filled. A failure there leaves the object built with its fields, as Python leaves a plain object whose restore
// failed. An object that a constructor is building is refused (init.h: build_own_class). Objects caught
// mid-compile (scopes, builders, crawlers) keep nanobind's refusal.

#include <nanobind/nanobind.h>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "meldix/bindings/init.h"
#include "meldix/bindings/signature.h"
#include "meldix/fields.h"
#include "meldix/python.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

inline constexpr const char* kGetStateDoc =
    "The state that copy and pickle carry: the fields as held, in order, and the attribute dictionary (None\n"
    "when empty).";
inline constexpr const char* kGetStateShape = "(self) -> tuple[tuple, dict | None]";
inline constexpr const char* kSetStateShape = "(self, state: tuple[tuple, dict | None]) -> None";
inline constexpr const char* kSetStateDoc =
    "Fills a new object (copy, deepcopy, pickle) from `state`, as __getstate__ gives it. TypeError for an\n"
    "object already built or being built, or a state of another shape.";

/// The attribute dictionary of `self`, or None when it has none or an empty one.
inline nb::object dictionary_state(nb::handle self) {
    PyTypeObject* type = Py_TYPE(self.ptr());
    bool has_dictionary = type->tp_dictoffset != 0;
#ifdef Py_TPFLAGS_MANAGED_DICT
    has_dictionary = has_dictionary || (type->tp_flags & Py_TPFLAGS_MANAGED_DICT);
#endif
    if (!has_dictionary) return nb::none();
    nb::object dictionary = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!dictionary.is_valid()) throw nb::python_error();
    if (PyDict_Check(dictionary.ptr()) && PyDict_GET_SIZE(dictionary.ptr()) == 0) return nb::none();
    return dictionary;
}

/// Adds the entries of `state` (a dict) to the attribute dictionary of `self`.
inline void restore_dictionary(nb::handle self, nb::handle state) {
    nb::object dictionary = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!dictionary.is_valid()) throw nb::python_error();
    if (PyDict_Update(dictionary.ptr(), state.ptr()) < 0) throw nb::python_error();
}

/// The parts of a state: the tuple of fields and the dictionary (a dict or None); TypeError for any other shape.
inline std::pair<nb::handle, nb::handle> state_parts(nb::handle state) {
    if (!PyTuple_Check(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != 2 ||
        !PyTuple_Check(PyTuple_GET_ITEM(state.ptr(), 0)) ||
        !(PyTuple_GET_ITEM(state.ptr(), 1) == Py_None || PyDict_Check(PyTuple_GET_ITEM(state.ptr(), 1)))) {
        raise(PyExc_TypeError, "a state is a tuple of the fields and the attribute dictionary (a dict or None)");
    }
    return {PyTuple_GET_ITEM(state.ptr(), 0), PyTuple_GET_ITEM(state.ptr(), 1)};
}

/// The state of `self`, whose C++ part is `object`.
template <class T>
nb::object object_state(nb::handle self, T& object) {
    nb::list fields;
    object.for_each_field([&](const FieldAccess&, nb::object& held) {
        fields.append(held);
        return 0;
    });
    return nb::make_tuple(nb::tuple(fields), dictionary_state(self));
}

/// Builds U in `storage`, the C++ part of the new instance `self`, with `fields`, marks the instance ready, then
/// restores the dictionary; a state holding another number of fields builds nothing (TypeError). No Python code
/// runs while the object is built and the instance not ready: a `__setstate__` or `__init__` that it called on
/// `self` would be accepted, and would build over the object.
template <class U>
void restore_state(nb::handle self, void* storage, nb::handle fields, nb::handle dictionary) {
    U* object = new (storage) U(Blank{});
    std::size_t count = 0;
    object->for_each_field([&](const FieldAccess&, nb::object&) {
        ++count;
        return 0;
    });
    const Py_ssize_t given = PyTuple_GET_SIZE(fields.ptr());
    if (count != static_cast<std::size_t>(given)) {
        object->~U();  // first: making the error allocates, which may run a finalizer
        PyErr_Format(PyExc_TypeError, "a %s object holds %zu fields, not %zd", Py_TYPE(self.ptr())->tp_name, count,
                     given);
        throw nb::python_error();
    }
    Py_ssize_t index = 0;
    object->for_each_field([&](const FieldAccess&, nb::object& held) {
        held = nb::borrow(PyTuple_GET_ITEM(fields.ptr(), index++));
        return 0;
    });
    nb::inst_mark_ready(self);
    if (!dictionary.is_none()) restore_dictionary(self, dictionary);
}

/// Binds `__getstate__` and `__setstate__` on the class of T, whose `__setstate__` fills instances of the classes of
/// `Builds` (init.h) as its `__init__` builds them.
template <class T, class... Shared, class Class>
void def_pickle(Builds<T, Shared...> builds, Class& cls) {
    def_plain(
        cls, "__getstate__", kGetStateShape, [](nb::handle self) { return object_state(self, cpp_part<T>(self)); },
        kGetStateDoc);
    def_plain(
        cls, "__setstate__", kSetStateShape,
        [builds](nb::pointer_and_handle<T> self, nb::handle state) {
            const auto [fields, dictionary] = state_parts(state);
            build_own_class(builds, self.h, "__setstate__", [&]<class U>(std::type_identity<U>) {
                restore_state<U>(self.h, self.p, fields, dictionary);
            });
        },
        "state"_a.none(), kSetStateDoc);
}

template <class T, class Class>
void def_pickle(Class& cls) {
    def_pickle(Builds<T>{}, cls);
}

}  // namespace meldix::bindings
