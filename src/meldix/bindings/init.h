#pragma once
// Constructors of the bound classes. nanobind builds a C++ part in place, in storage laid out for the
// instance's nearest bound class. A Python subclass of a derived class may call an ancestor's `__init__`
// directly (`Gate.__init__(self, ...)` inside a bundler subclass): building the ancestor there would leave the
// derived fields unbuilt under the ancestor's virtual table. So every `__init__` first checks that it builds
// the instance's nearest bound class, and otherwise raises TypeError naming the `__init__` to call.
//
// A class with fields (fields.h) then assigns, through Python, each field whose attribute a subclass replaced,
// as a Python constructor's `self.<name> = value` would.
//
// Every constructor shows its parameters with their defaults (signature.h), in help() and inspect.signature().

#include <nanobind/nanobind.h>

#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "meldix/bindings/signature.h"
#include "meldix/fields.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix::bindings {

namespace nb = nanobind;

/// TypeError unless `self`'s nearest bound class is the one bound for T.
template <class T>
void require_own_init(nb::handle self) {
    const std::type_info& own = nb::type_info(self.type());
    if (own == typeid(T)) return;
    // The bound class of `own` is the last class of the method resolution order that wraps it: the ones
    // before it are Python subclasses.
    PyObject* own_class = nullptr;
    PyObject* mro = Py_TYPE(self.ptr())->tp_mro;
    for (Py_ssize_t i = 0; mro && i < PyTuple_GET_SIZE(mro); ++i) {
        nb::handle candidate = PyTuple_GET_ITEM(mro, i);
        if (nb::type_check(candidate) && nb::type_info(candidate) == own) own_class = candidate.ptr();
    }
    if (!own_class) own_class = reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()));
    static nb::handle qualname = interned("__qualname__");
    nb::object built = nb::type<T>().attr(qualname), needed = nb::handle(own_class).attr(qualname);
    PyErr_Format(PyExc_TypeError, "%U.__init__() cannot initialise a %s object: call %U.__init__() instead",
                 built.ptr(), Py_TYPE(self.ptr())->tp_name, needed.ptr());
    throw nb::python_error();
}

/// Finishes a constructor that built `*self.p`: the instance is ready, then replaced fields are assigned.
template <class T>
void finish_init(nb::pointer_and_handle<T> self) {
    nb::inst_mark_ready(self.h);
    if constexpr (requires(T& object, const FieldVisitor& visit) { object.for_each_field(visit); }) {
        assign_replaced_fields(self.h, *self.p);
    }
}

/// The argument types of a constructor, for the binding helpers that take one.
template <class... Args>
struct Init {};

/// Binds `f` as the constructor of `cls`, shown with its parameters (signature.h): `Args...` are the types of
/// its arguments after `self`, `extra` holds one annotation per argument and, optionally, the docstring.
template <class... Args, class Class, class Func, class... Extra>
void def_constructor(Class& cls, Func&& f, const Extra&... extra) {
    std::vector<Parameter> described = parameters<Args...>(extra...);
    const std::string text = signature_text("__init__", described);
    cls.def("__init__", std::forward<Func>(f), nb::sig(text.c_str()), extra...);
    // Registered, so that C++ building the class directly can tell whether Python code replaced its `__init__`;
    // and calls of the class from Python run a replacement too.
    register_native(cls, "__init__");
    init_through_lookup(cls);
    set_class_signature(cls, std::move(described));
}

/// Binds `__init__(args...)` building T from the arguments, after require_own_init.
template <class T, class... Args, class Class, class... Extra>
void def_init(Class& cls, const Extra&... extra) {
    def_constructor<Args...>(
        cls,
        [](nb::pointer_and_handle<T> self, Args... args) {
            require_own_init<T>(self.h);
            new (self.p) T(std::move(args)...);
            finish_init(self);
        },
        extra...);
}

template <class T, class... Args, class Class, class... Extra>
void def_init(Class& cls, Init<Args...>, const Extra&... extra) {
    def_init<T, Args...>(cls, extra...);
}

}  // namespace meldix::bindings
