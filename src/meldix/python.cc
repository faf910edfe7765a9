#include "meldix/python.h"

namespace meldix {

void attach_nanobind(nb::detail::nb_internals* state) { nb::detail::internals = state; }

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw nb::python_error();
}

void raise_assertion(const char* message) {
    if (message) {
        PyErr_SetString(PyExc_AssertionError, message);
    } else {
        PyErr_SetNone(PyExc_AssertionError);
    }
    throw nb::python_error();
}

bool assertions_enabled() {
    // The optimisation level is fixed when the interpreter starts.
    static const bool enabled = [] {
        nb::object flags = nb::module_::import_("sys").attr("flags");
        return nb::cast<long>(flags.attr("optimize")) == 0;
    }();
    return enabled;
}

bool truthy(nb::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw nb::python_error();
    return result != 0;
}

bool starts_with_underscore(nb::handle key) {
    if (PyUnicode_Check(key.ptr())) {
        return PyUnicode_GET_LENGTH(key.ptr()) > 0 && PyUnicode_READ_CHAR(key.ptr(), 0) == '_';
    }
    return truthy(key.attr("startswith")("_"));
}

bool contains(nb::handle container, nb::handle key) {
    int result = PySequence_Contains(container.ptr(), key.ptr());
    if (result < 0) throw nb::python_error();
    return result != 0;
}

std::int64_t as_int64(nb::handle value) {
    if (PyLong_CheckExact(value.ptr())) {
        const long long result = PyLong_AsLongLong(value.ptr());
        if (result == -1 && PyErr_Occurred()) throw nb::python_error();
        return result;
    }
    nb::object index = nb::steal(PyNumber_Index(value.ptr()));
    if (!index.is_valid()) throw nb::python_error();
    long long result = PyLong_AsLongLong(index.ptr());
    if (result == -1 && PyErr_Occurred()) throw nb::python_error();
    return result;
}

std::vector<std::int64_t> int64_values(nb::handle values) {
    std::vector<std::int64_t> result;
    if (PyList_CheckExact(values.ptr()) || PyTuple_CheckExact(values.ptr())) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(values.ptr());
        PyObject** items = PySequence_Fast_ITEMS(values.ptr());
        result.reserve(static_cast<std::size_t>(size));
        // Items are read one at a time: converting one may run Python code that changes the list.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(values.ptr()); ++i) {
            items = PySequence_Fast_ITEMS(values.ptr());
            result.push_back(as_int64(nb::borrow(items[i])));
        }
        return result;
    }
    for (nb::handle value : values) result.push_back(as_int64(value));
    return result;
}

}  // namespace meldix
