#pragma once
// Garbage-collector slots for bound classes whose C++ part holds Python objects. Such objects may sit in
// reference cycles (through their fields, their attribute dictionary or their Python class), so the collector
// must see all of them. Every class of a hierarchy passes the slots of its root: nanobind would otherwise give
// a derived class with an attribute dictionary its own traversal, blind to the fields.

#include <nanobind/nanobind.h>

namespace meldix::bindings {

namespace nb = nanobind;

/// The attribute dictionary nanobind keeps in the instance (classes bound with nb::dynamic_attr and their
/// Python subclasses); null otherwise. Dictionaries that CPython manages for Python subclasses of other
/// classes are visited by CPython itself.
inline PyObject** fixed_dict_slot(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
#ifdef Py_TPFLAGS_MANAGED_DICT
    if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) return nullptr;
#endif
    if (type->tp_dictoffset <= 0) return nullptr;
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + type->tp_dictoffset);
}

/// Root: the bound root class, with `int traverse(visitproc, void*) const` and `void clear()` that derived
/// classes extend. Instances whose constructor has not completed hold nothing yet.
template <class Root>
int traverse_slot(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (PyObject** dict = fixed_dict_slot(self)) Py_VISIT(*dict);
    return nb::inst_ready(self) ? nb::inst_ptr<Root>(self)->traverse(visit, arg) : 0;
}

template <class Root>
int clear_slot(PyObject* self) {
    if (PyObject** dict = fixed_dict_slot(self)) Py_CLEAR(*dict);
    if (nb::inst_ready(self)) nb::inst_ptr<Root>(self)->clear();
    return 0;
}

/// Pass as nb::type_slots(gc_slots<Root>) to every class of Root's hierarchy.
template <class Root>
inline PyType_Slot gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_slot<Root>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_slot<Root>)},
    {0, nullptr},
};

}  // namespace meldix::bindings
