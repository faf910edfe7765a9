#include "meldix/overrides.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

void register_native(nb::handle cls, std::initializer_list<const char*> names) {
    for (const char* name : names) native_attributes().insert(own_attribute(cls, name));
}

bool calls_native(nb::handle obj, nb::handle name) {
    PyObject* attribute = _PyType_Lookup(Py_TYPE(obj.ptr()), name.ptr());
    return attribute && native_attributes().count(attribute);
}

void declare_abstract(nb::handle cls, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        abstract_attributes().push_back(
            {reinterpret_cast<PyTypeObject*>(cls.ptr()), interned(name).ptr(), own_attribute(cls, name)});
    }
    guard(cls, false);
}

void allow_implicit_init(nb::handle cls) { guard(cls, true); }

nb::handle interned(const char* text) {
    static auto* strings = new std::unordered_map<std::string, PyObject*>();
    auto it = strings->find(text);
    if (it != strings->end()) return it->second;
    PyObject* string = PyUnicode_InternFromString(text);
    if (!string) throw nb::python_error();
    strings->emplace(text, string);
    return string;
}

}  // namespace meldix
