#include "meldix/overrides.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "meldix/class_memo.h"
#include "meldix/python.h"

namespace meldix {

namespace {

// Registries live as long as the process: the classes they point into are never unloaded.
std::unordered_set<PyObject*>& native_attributes() {
    static auto* attributes = new std::unordered_set<PyObject*>();
    return *attributes;
}

struct AbstractAttribute {
    PyTypeObject* owner;
    PyObject* name;
    PyObject* placeholder;
};

// The names registered on each bound class, for the whole-object test.
std::unordered_map<PyTypeObject*, std::vector<PyObject*>>& native_names() {
    static auto* names = new std::unordered_map<PyTypeObject*, std::vector<PyObject*>>();
    return *names;
}

std::vector<AbstractAttribute>& abstract_attributes() {
    static auto* attributes = new std::vector<AbstractAttribute>();
    return *attributes;
}

// Classes whose tp_new was replaced, and whether their direct Python subclasses initialise implicitly.
std::unordered_map<PyTypeObject*, bool>& guarded_classes() {
    static auto* classes = new std::unordered_map<PyTypeObject*, bool>();
    return *classes;
}

newfunc original_new = nullptr;

enum class ClassAnswer : unsigned char { kReplaced, kNativeMethod, kNativeDescriptor, kNativeReadOnly };

// A class with its own __getattribute__ decides every read itself, and one with its own __setattr__ every
// assignment; for a data descriptor, `kNativeReadOnly` says that reads reach it but assignments do not.
ClassAnswer look_up(PyTypeObject* type, PyObject* name) {
    if (type->tp_getattro != PyObject_GenericGetAttr) return ClassAnswer::kReplaced;
    PyObject* attribute = _PyType_Lookup(type, name);
    if (!attribute || !native_attributes().count(attribute)) return ClassAnswer::kReplaced;
    if (!Py_TYPE(attribute)->tp_descr_set) return ClassAnswer::kNativeMethod;
    return type->tp_setattro == PyObject_GenericSetAttr ? ClassAnswer::kNativeDescriptor : ClassAnswer::kNativeReadOnly;
}

// What the class of an object resolves `name` to, memoised in a direct-mapped table of one-entry memos.
ClassAnswer class_answer(PyTypeObject* type, PyObject* name) {
    static ClassMemo<ClassAnswer, 1, PyObject*> table[256];
    // Fibonacci hashing of the pair: object addresses share their low bits, which a plain modulo keeps. The pair is
    // mixed before the multiplication that picks the slot, so that two names share a slot for some classes only:
    // hashed apart and combined after, the same two names would share one for every class.
    const std::uint64_t mixed =
        (reinterpret_cast<std::uintptr_t>(type) ^ reinterpret_cast<std::uintptr_t>(name) * 0xC2B2AE3D27D4EB4Full) *
        0x9E3779B97F4A7C15ull;
    return table[mixed >> 56].get(type, name, [type, name] { return look_up(type, name); });
}

// Whether the instance's own attribute dictionary holds `name`. Dictionaries of nanobind instances sit at a
// fixed offset and are read in place; CPython manages those of Python subclasses, which are asked for it.
bool shadowed_by_instance(PyObject* obj, PyObject* name) {
    PyTypeObject* type = Py_TYPE(obj);
    nb::object dict;
#ifdef Py_TPFLAGS_MANAGED_DICT
    if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) {
        dict = nb::steal(PyObject_GenericGetDict(obj, nullptr));
        if (!dict.is_valid()) throw nb::python_error();
    } else
#endif
        if (type->tp_dictoffset != 0) {
        PyObject** slot = _PyObject_GetDictPtr(obj);
        if (!slot || !*slot) return false;
        dict = nb::borrow(*slot);
    } else {
        return false;
    }
    if (!PyDict_Check(dict.ptr()) || PyDict_GET_SIZE(dict.ptr()) == 0) return false;
    PyObject* found = PyDict_GetItemWithError(dict.ptr(), name);
    if (!found && PyErr_Occurred()) throw nb::python_error();
    return found != nullptr;
}

PyObject* own_attribute(nb::handle cls, const char* name) {
    PyObject* attribute = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name);
    if (!attribute) throw std::logic_error(std::string("class attribute not bound: ") + name);
    Py_INCREF(attribute);
    return attribute;
}

// The nearest guarded class in the method resolution order of `type`.
PyTypeObject* nearest_guarded(PyTypeObject* type) {
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; mro && i < PyTuple_GET_SIZE(mro); ++i) {
        auto* candidate = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (guarded_classes().count(candidate)) return candidate;
    }
    return nullptr;
}

PyObject* guarded_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    std::string missing;
    int count = 0;
    for (const AbstractAttribute& attribute : abstract_attributes()) {
        if (PyType_IsSubtype(type, attribute.owner) && _PyType_Lookup(type, attribute.name) == attribute.placeholder) {
            missing += (count++ ? ", " : "") + std::string(PyUnicode_AsUTF8(attribute.name));
        }
    }
    if (count) {
        PyErr_Format(PyExc_TypeError, "Can't instantiate abstract class %s with abstract method%s %s", type->tp_name,
                     count > 1 ? "s" : "", missing.c_str());
        return nullptr;
    }
    PyObject* self = original_new(type, args, kwargs);
    if (self) {
        PyTypeObject* guard = nearest_guarded(type);
        if (guard && guarded_classes()[guard] && guard != type) nb::inst_zero(self);
    }
    return self;
}

void guard(nb::handle cls, bool implicit_init) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    auto [it, inserted] = guarded_classes().emplace(type, implicit_init);
    if (!inserted) {
        it->second = it->second || implicit_init;
        return;
    }
    if (!original_new) original_new = type->tp_new;
    type->tp_new = guarded_new;
    // Calls of the bound class itself must go through tp_new too.
    type->tp_vectorcall = nullptr;
}

}  // namespace

// Every registered (class, name), in order.
std::vector<std::pair<nb::handle, nb::handle>>& registration_order() {
    static auto* order = new std::vector<std::pair<nb::handle, nb::handle>>();
    return *order;
}

void register_native(nb::handle cls, const char* name) {
    native_attributes().insert(own_attribute(cls, name));
    native_names()[reinterpret_cast<PyTypeObject*>(cls.ptr())].push_back(interned(name).ptr());
    registration_order().emplace_back(cls, interned(name));
}

std::vector<std::pair<nb::handle, nb::handle>> registered_names() { return registration_order(); }

namespace {

// Calls `check(name)` for every name registered on `type` or its bases, until one answers false. The method
// resolution order and the names are held for the walk: a check may run Python code (a key comparison in an
// instance dictionary) that changes the class or loads a module that registers more names.
//
// Each name is also looked up on the class that registered it: a replacement there is what Python's calls of
// that class's operation reach (`super().can_group(gate)` in a derived grouper, a base's `__init__` run by a
// derived constructor), even where the object's own class has an operation of its own.
template <class Check>
bool all_registered(PyTypeObject* type, Check&& check) {
    const nb::object mro = nb::borrow(type->tp_mro);
    for (Py_ssize_t i = 0; mro.is_valid() && i < PyTuple_GET_SIZE(mro.ptr()); ++i) {
        auto* owner = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.ptr(), i));
        const auto found = native_names().find(owner);
        if (found == native_names().end()) continue;
        const std::vector<PyObject*> names = found->second;
        for (PyObject* name : names) {
            if (class_answer(owner, name) == ClassAnswer::kReplaced || !check(name)) return false;
        }
    }
    return true;
}

}  // namespace

bool is_untouched(nb::handle obj) {
    const nb::object held = nb::borrow(obj);
    return all_registered(Py_TYPE(held.ptr()), [&](PyObject* name) { return is_native(held, name); });
}

bool is_class_untouched(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return all_registered(type, [&](PyObject* name) { return class_answer(type, name) != ClassAnswer::kReplaced; });
}

bool is_native(nb::handle obj, nb::handle name) {
    const ClassAnswer answer = class_answer(Py_TYPE(obj.ptr()), name.ptr());
    if (answer == ClassAnswer::kReplaced) return false;
    // A data descriptor wins over the instance dictionary, as in Python's own lookup.
    if (answer != ClassAnswer::kNativeMethod) return true;
    return !shadowed_by_instance(obj.ptr(), name.ptr());
}

nb::object super_attribute(PyTypeObject* type, nb::handle derived, nb::handle name) {
    const nb::object mro = nb::borrow(type->tp_mro);
    bool after = false;
    for (Py_ssize_t i = 0; mro.is_valid() && i < PyTuple_GET_SIZE(mro.ptr()); ++i) {
        PyObject* cls = PyTuple_GET_ITEM(mro.ptr(), i);
        if (!after) {
            after = cls == derived.ptr();
            continue;
        }
        PyObject* found = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(cls)->tp_dict, name.ptr());
        if (found) return nb::borrow(found);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    return {};
}

bool is_registered(nb::handle attribute) { return native_attributes().count(attribute.ptr()) != 0; }

bool is_native_throughout(nb::handle obj, nb::handle name) {
    if (!is_native(obj, name)) return false;
    const nb::object mro = nb::borrow(Py_TYPE(obj.ptr())->tp_mro);
    for (Py_ssize_t i = 0; mro.is_valid() && i < PyTuple_GET_SIZE(mro.ptr()); ++i) {
        auto* owner = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.ptr(), i));
        const auto found = native_names().find(owner);
        if (found == native_names().end()) continue;
        const std::vector<PyObject*>& names = found->second;
        if (std::find(names.begin(), names.end(), name.ptr()) != names.end() &&
            class_answer(owner, name.ptr()) == ClassAnswer::kReplaced) {
            return false;
        }
    }
    return true;
}

bool reaches_native(PyTypeObject* type, nb::handle name) { return class_answer(type, name.ptr()) != ClassAnswer::kReplaced; }

bool is_native_assignment(nb::handle obj, nb::handle name) {
    return reaches_native_property(Py_TYPE(obj.ptr()), name, true);
}

bool reaches_native_property(PyTypeObject* type, nb::handle name, bool assignment) {
    const ClassAnswer answer = class_answer(type, name.ptr());
    return answer == ClassAnswer::kNativeDescriptor || (!assignment && answer == ClassAnswer::kNativeReadOnly);
}

void init_through_lookup(nb::handle cls) { reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_vectorcall = nullptr; }

void declare_abstract(nb::handle cls, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        abstract_attributes().push_back(
            {reinterpret_cast<PyTypeObject*>(cls.ptr()), interned(name).ptr(), own_attribute(cls, name)});
    }
    guard(cls, false);
}

void allow_implicit_init(nb::handle cls) { guard(cls, true); }

}  // namespace meldix
