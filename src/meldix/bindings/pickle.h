#pragma once
// Copies and pickles of the public objects: gates, groupers and policies, and Python subclasses of them. An
// object's state is the tuple of its fields as its members hold them, in field-list order (fields.h), its
// attribute dictionary (None when it has none or an empty one) and, when slots that a Python subclass declares
// (`__slots__`) hold values, a dict of those: `(fields, dictionary)` or `(fields, dictionary, slots)`. Beside the
// fields, that is what Python's default (`object.__getstate__`) carries for a plain class of the same shape.
// `copy.copy` then shares the field objects, `copy.deepcopy` copies them through its memo (two policies sharing a
// list still share one copy), and pickle needs nothing more.
//
// `__setstate__` fills a new instance, as `cls.__new__` gives it: it builds the native part of the instance's
// nearest bound class with every field None (Blank), fills the fields and marks the instance ready, running no
// Python code meanwhile; only then does it restore the attributes, which may run Python code (a dict subclass's
// `keys()`, a slot's descriptor, a `__setattr__`). A `__setstate__` or `__init__` that this code calls on the
// object finds it built, and nanobind refuses it (TypeError) as it refuses a second `__init__`: nothing is ever
// built over fields another call filled. A failure there leaves the object built with its fields, as Python leaves
// a plain object whose restore failed. An object that a constructor is building is refused (init.h:
// build_own_class). Objects caught mid-compile (scopes, builders, crawlers) keep nanobind's refusal.
//
// Pickle protocols 0 and 1 take the reduction of protocol 2 (`copyreg.__newobj__`, a plain call there): Python's
// own route for them makes the object with `object.__new__`, which a bound class refuses. As on that route, an
// object with `__slots__` and no `__getstate__` of its own is refused there.

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "meldix/bindings/init.h"
#include "meldix/bindings/signature.h"
#include "meldix/construction.h"
#include "meldix/fields.h"
#include "meldix/python.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

inline constexpr const char* kGetStateDoc =
    "The state that copy and pickle carry: the fields as held, in order, the attribute dictionary (None when\n"
    "empty) and, when slots of a subclass hold values, a dict of them.";
inline constexpr const char* kGetStateShape = "(self) -> tuple[tuple, dict | None] | tuple[tuple, dict | None, dict]";
inline constexpr const char* kSetStateShape =
    "(self, state: tuple[tuple, dict | None] | tuple[tuple, dict | None, dict]) -> None";
inline constexpr const char* kSetStateDoc =
    "Fills a new object (copy, deepcopy, pickle) from `state`, as __getstate__ gives it. TypeError for an\n"
    "object already built or being built, or a state of another shape.";
inline constexpr const char* kReduceExShape = "(self, protocol: int) -> str | tuple";
inline constexpr const char* kReduceExDoc =
    "Helper for pickle and copy: object.__reduce_ex__, with the reduction of protocol 2 for protocols 0 and 1.";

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

/// The values of the slots that Python subclasses declare (`__slots__`) and that are set on `self`, by name, read as
/// `object.__getstate__` reads them: the names from `copyreg._slotnames`, each value by `getattr`, an unset slot left
/// out. Empty for an instance of a bound class itself, which has no slot.
inline nb::dict slot_state(nb::handle self) {
    nb::dict slots;
    nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
    if (is_bound_class(type)) return slots;
    static const nb::handle slot_names = nb::object(nb::module_::import_("copyreg").attr("_slotnames")).release();
    // A snapshot of the names: the list is the class's own, and reading a slot may run Python code.
    const nb::object names = nb::steal(PySequence_Tuple(slot_names(type).ptr()));
    if (!names.is_valid()) throw nb::python_error();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names.ptr()); ++i) {
        PyObject* name = PyTuple_GET_ITEM(names.ptr(), i);
        nb::object value = nb::steal(PyObject_GetAttr(self.ptr(), name));
        if (!value.is_valid()) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
            PyErr_Clear();
            continue;
        }
        if (PyDict_SetItem(slots.ptr(), name, value.ptr()) < 0) throw nb::python_error();
    }
    return slots;
}

/// The state of `self` whose fields are `fields` (a tuple): with its attribute dictionary, and its slots when any
/// holds a value.
inline nb::tuple state_with_attributes(nb::handle self, nb::handle fields) {
    nb::object dictionary = dictionary_state(self);
    nb::dict slots = slot_state(self);
    if (PyDict_GET_SIZE(slots.ptr()) == 0) return nb::make_tuple(fields, dictionary);
    return nb::make_tuple(fields, dictionary, slots);
}

/// The parts of a state: the tuple of fields, the dictionary (a dict or None) and the slots (a dict, or invalid when
/// the state has none).
struct StateParts {
    nb::object fields, dictionary, slots;
};

/// The parts of `state`; TypeError for any other shape.
inline StateParts state_parts(nb::handle state) {
    PyObject* tuple = state.ptr();
    const Py_ssize_t size = PyTuple_Check(tuple) ? PyTuple_GET_SIZE(tuple) : 0;
    if ((size != 2 && size != 3) || !PyTuple_Check(PyTuple_GET_ITEM(tuple, 0)) ||
        !(PyTuple_GET_ITEM(tuple, 1) == Py_None || PyDict_Check(PyTuple_GET_ITEM(tuple, 1))) ||
        (size == 3 && !PyDict_Check(PyTuple_GET_ITEM(tuple, 2)))) {
        raise(PyExc_TypeError,
              "a state is a tuple of the fields, the attribute dictionary (a dict or None) and, optionally, a dict "
              "of slots");
    }
    return {nb::borrow(PyTuple_GET_ITEM(tuple, 0)), nb::borrow(PyTuple_GET_ITEM(tuple, 1)),
            size == 3 ? nb::borrow(PyTuple_GET_ITEM(tuple, 2)) : nb::object()};
}

/// Adds the entries of `state` (a dict) to the attribute dictionary of `self`.
inline void restore_dictionary(nb::handle self, nb::handle state) {
    nb::object dictionary = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!dictionary.is_valid()) throw nb::python_error();
    if (PyDict_Update(dictionary.ptr(), state.ptr()) < 0) throw nb::python_error();
}

/// Restores the attributes of a state on `self`, a built object, as Python restores a plain object's: the entries of
/// the dictionary added to its own, then each slot assigned with `setattr`.
inline void restore_attributes(nb::handle self, const StateParts& state) {
    if (!state.dictionary.is_none()) restore_dictionary(self, state.dictionary);
    if (!state.slots.is_valid()) return;
    // A snapshot of the pairs: an assignment runs Python code, which may change the state's dict.
    const nb::object items = nb::steal(PyDict_Items(state.slots.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        const nb::object item = nb::borrow(PyList_GET_ITEM(items.ptr(), i));
        if (PyObject_SetAttr(self.ptr(), PyTuple_GET_ITEM(item.ptr(), 0), PyTuple_GET_ITEM(item.ptr(), 1)) < 0) {
            throw nb::python_error();
        }
    }
}

/// The state of `self`, whose C++ part is `object`.
template <class T>
nb::object object_state(nb::handle self, T& object) {
    nb::list fields;
    object.for_each_field([&](const FieldAccess&, nb::object& held) {
        fields.append(held);
        return 0;
    });
    return state_with_attributes(self, nb::tuple(fields));
}

/// Builds U in `storage`, the C++ part of the new instance `self`, with the fields of `state`, marks the instance
/// ready, then restores the attributes; a state holding another number of fields builds nothing (TypeError). No
/// Python code runs while the object is built and the instance not ready: a `__setstate__` or `__init__` that it
/// called on `self` would be accepted, and would build over the object.
template <class U>
void restore_state(nb::handle self, void* storage, const StateParts& state) {
    U* object = new (storage) U(Blank{});
    std::size_t count = 0;
    object->for_each_field([&](const FieldAccess&, nb::object&) {
        ++count;
        return 0;
    });
    const Py_ssize_t given = PyTuple_GET_SIZE(state.fields.ptr());
    if (count != static_cast<std::size_t>(given)) {
        object->~U();  // first: making the error allocates, which may run a finalizer
        PyErr_Format(PyExc_TypeError, "a %s object holds %zu fields, not %zd", Py_TYPE(self.ptr())->tp_name, count,
                     given);
        throw nb::python_error();
    }
    Py_ssize_t index = 0;
    object->for_each_field([&](const FieldAccess&, nb::object& held) {
        held = nb::borrow(PyTuple_GET_ITEM(state.fields.ptr(), index++));
        return 0;
    });
    nb::inst_mark_ready(self);
    restore_attributes(self, state);
}

/// Whether Python's lookup of `name` on `type` finds an attribute that a bound class defines: no Python class of
/// its method resolution order defines one before it.
inline bool finds_bound_attribute(PyTypeObject* type, nb::handle name) {
    const nb::object mro = nb::borrow(type->tp_mro);
    for (Py_ssize_t i = 0; mro.is_valid() && i < PyTuple_GET_SIZE(mro.ptr()); ++i) {
        nb::handle candidate = PyTuple_GET_ITEM(mro.ptr(), i);
        PyObject* attributes = reinterpret_cast<PyTypeObject*>(candidate.ptr())->tp_dict;
        if (attributes && PyDict_GetItemWithError(attributes, name.ptr())) return is_bound_class(candidate);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    return false;
}

/// Whether `self` has a true `__slots__` attribute, the test of Python's route for protocols 0 and 1.
inline bool declares_slots(nb::handle self) {
    static const nb::handle name = interned("__slots__");
    nb::object slots = nb::steal(PyObject_GetAttr(self.ptr(), name.ptr()));
    if (slots.is_valid()) return truthy(slots);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return false;
}

/// `self.__reduce_ex__(protocol)` for the objects that def_pickle binds (see the file comment). Below protocol 2,
/// unless the class has a `__reduce__` of its own (which object.__reduce_ex__ calls at any protocol), an object with
/// `__slots__` and the bound `__getstate__` is refused as Python refuses a plain one with the default `__getstate__`.
inline nb::object reduce_ex(nb::handle self, nb::handle protocol) {
    static const nb::handle object_reduce_ex =
        nb::object(nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__reduce_ex__")).release();
    static const nb::handle object_reduce =
        nb::object(nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__reduce__")).release();
    static const nb::handle get_state = interned("__getstate__");
    std::int64_t level = as_int64(protocol);
    // Held: the lookups below may run Python code, which may give `self` another class.
    const nb::object cls = nb::borrow(self.type());
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (level < 2 && cls.attr("__reduce__").is(object_reduce)) {
        if (declares_slots(self) && finds_bound_attribute(type, get_state)) {
            PyErr_Format(PyExc_TypeError,
                         "cannot pickle '%s' object: a class that defines __slots__ without defining __getstate__ "
                         "cannot be pickled with protocol %lld",
                         type->tp_name, static_cast<long long>(level));
            throw nb::python_error();
        }
        level = 2;
    }
    return object_reduce_ex(self, nb::int_(level));
}

/// Binds `__reduce_ex__` (reduce_ex) on `cls`.
template <class Class>
void def_reduce_ex(Class& cls) {
    def_plain(cls, "__reduce_ex__", kReduceExShape, &reduce_ex, "protocol"_a.none(), kReduceExDoc);
}

/// Binds `__getstate__`, `__setstate__` and `__reduce_ex__` on the class of T, whose `__setstate__` fills instances
/// of the classes of `Builds` (init.h) as its `__init__` builds them.
template <class T, class... Shared, class Class>
void def_pickle(Builds<T, Shared...> builds, Class& cls) {
    def_plain(
        cls, "__getstate__", kGetStateShape, [](nb::handle self) { return object_state(self, cpp_part<T>(self)); },
        kGetStateDoc);
    def_plain(
        cls, "__setstate__", kSetStateShape,
        [builds](nb::pointer_and_handle<T> self, nb::handle state) {
            const StateParts parts = state_parts(state);
            build_own_class(builds, self.h, "__setstate__", [&]<class U>(std::type_identity<U>) {
                restore_state<U>(self.h, self.p, parts);
            });
        },
        "state"_a.none(), kSetStateDoc);
    def_reduce_ex(cls);
}

template <class T, class Class>
void def_pickle(Class& cls) {
    def_pickle(Builds<T>{}, cls);
}

}  // namespace meldix::bindings
