#pragma once
// Copies and pickles of the public objects: gates, groupers and policies, and Python subclasses of them. An
// object's state is the tuple of its fields as its members hold them, in field-list order (fields.h), and its
// attribute dictionary, None when it has none. `copy.copy` then shares the field objects, `copy.deepcopy` copies
// them through its memo (two policies sharing a list still share one copy), and pickle needs nothing more.
//
// `__setstate__` fills a new instance, as `cls.__new__` gives it: it builds the native part of the instance's
// nearest bound class with every field None (Blank), fills the fields and the dictionary, then marks the instance
// ready. nanobind refuses it on an object already built (TypeError), as it refuses a second `__init__`, so a built
// object is never rebuilt over. Objects caught mid-compile (scopes, builders, crawlers) keep nanobind's refusal.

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
    "object already built, or a state of another shape.";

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

/// Builds U in `storage`, the C++ part of the new instance `self`, from the parts of a state; on failure nothing
/// is left built and the instance stays unready.
template <class U>
void restore_state(nb::handle self, void* storage, nb::handle fields, nb::handle dictionary) {
    U* object = new (storage) U(Blank{});
    try {
        std::size_t count = 0;
        object->for_each_field([&](const FieldAccess&, nb::object&) {
            ++count;
            return 0;
        });
        if (count != static_cast<std::size_t>(PyTuple_GET_SIZE(fields.ptr()))) {
            PyErr_Format(PyExc_TypeError, "a %s object holds %zu fields, not %zd", Py_TYPE(self.ptr())->tp_name, count,
                         PyTuple_GET_SIZE(fields.ptr()));
            throw nb::python_error();
        }
        Py_ssize_t index = 0;
        object->for_each_field([&](const FieldAccess&, nb::object& held) {
            held = nb::borrow(PyTuple_GET_ITEM(fields.ptr(), index++));
            return 0;
        });
        if (!dictionary.is_none()) restore_dictionary(self, dictionary);
    } catch (...) {
        object->~U();
        throw;
    }
    nb::inst_mark_ready(self);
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
