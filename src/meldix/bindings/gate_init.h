#pragma once
// What every class derived from Gate binds alike: its constructor signature and its garbage-collector slots.

#include <nanobind/nanobind.h>

#include "meldix/gate.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

// Gates may sit in reference cycles (through their fields, their attribute dictionary or their Python
// class), so the collector must see all of them. Every class in the hierarchy passes these slots: nanobind
// would otherwise give a derived class with an attribute dictionary its own traversal, blind to the fields.
inline int gate_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
    return nb::inst_ready(self) ? nb::inst_ptr<Gate>(self)->traverse(visit, arg) : 0;
}

inline int gate_clear(PyObject* self) {
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
    if (nb::inst_ready(self)) nb::inst_ptr<Gate>(self)->clear();
    return 0;
}

inline PyType_Slot gate_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(gate_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(gate_clear)},
    {0, nullptr},
};

template <class Class>
void def_gate_init(Class& cls) {
    cls.def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object>(), "data"_a.none(), "qbits"_a.none(),
            "name"_a = nb::none(), "diagonal"_a = false, "ctrls"_a = nb::none());
}

}  // namespace meldix::bindings
