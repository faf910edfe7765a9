#pragma once
// Constructors of the bound classes. nanobind builds a C++ part in place, in storage laid out for the
// instance's nearest bound class. A Python subclass of a derived class may call an ancestor's `__init__`
// directly (`Gate.__init__(self, ...)` inside a bundler subclass): building the ancestor there would leave the
// derived fields unbuilt under the ancestor's virtual table. So every `__init__` first checks that it builds
// the instance's nearest bound class, and otherwise raises TypeError naming the `__init__` to call. The one
// exception is a class that adds nothing to the ancestor's fields and declares no constructor of its own (the
// grouper interface, which a grouper builds with the Gate constructor): the ancestor's `__init__` builds it.
//
// The object is then built by its class's constructor steps (construction.h: construct), through Python's rule when a
// subclass replaced one of its fields. While a replaced base `__init__` runs, the object shows as not built so that
// the base's own `__init__` may run its steps on it; building it anew there (a `__setstate__`) is refused.
//
// Every constructor shows its parameters with their types and defaults in help(), and with their defaults in
// inspect.signature() (signature.h).

#include <nanobind/nanobind.h>

#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "meldix/bindings/signature.h"
#include "meldix/construction.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix::bindings {

namespace nb = nanobind;

/// The native classes whose objects the `__init__` bound for T builds: T, and `Shared...`, classes derived from T
/// that add no field to it and declare no constructor of their own, so that T's builds them exactly.
template <class T, class... Shared>
struct Builds {};

/// Whether `cls` is a class that nanobind binds, rather than a Python subclass of one: a Python subclass wraps the
/// C++ class of its base.
inline bool is_bound_class(nb::handle cls) {
    if (!nb::type_check(cls)) return false;
    nb::handle base(reinterpret_cast<PyObject*>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_base));
    return !(base.is_valid() && nb::type_check(base) && nb::type_info(base) == nb::type_info(cls));
}

/// TypeError: `method` of T cannot build `self`, whose nearest bound class is another one.
template <class T>
[[noreturn]] void refuse_other_class(nb::handle self, const char* method) {
    // The nearest bound class is the first of the method resolution order: the ones before it are Python subclasses.
    PyObject* own_class = reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()));
    const nb::object mro = nb::borrow(Py_TYPE(self.ptr())->tp_mro);
    for (Py_ssize_t i = 0; mro.is_valid() && i < PyTuple_GET_SIZE(mro.ptr()); ++i) {
        nb::handle candidate = PyTuple_GET_ITEM(mro.ptr(), i);
        if (is_bound_class(candidate)) {
            own_class = candidate.ptr();
            break;
        }
    }
    static nb::handle qualname = interned("__qualname__");
    nb::object built = nb::type<T>().attr(qualname), needed = nb::handle(own_class).attr(qualname);
    PyErr_Format(PyExc_TypeError, "%U.%s() cannot initialise a %s object: call %U.%s() instead", built.ptr(), method,
                 Py_TYPE(self.ptr())->tp_name, needed.ptr(), method);
    throw nb::python_error();
}

/// TypeError: `method` of T cannot build `self`, which a constructor is building (Construction::reaches_base).
template <class T>
[[noreturn]] void refuse_during_construction(nb::handle self, const char* method) {
    static nb::handle qualname = interned("__qualname__");
    nb::object built = nb::type<T>().attr(qualname);
    PyErr_Format(PyExc_TypeError, "%U.%s() cannot initialise a %s object that its constructor is building",
                 built.ptr(), method, Py_TYPE(self.ptr())->tp_name);
    throw nb::python_error();
}

/// Calls `build(std::type_identity<U>{})` with U the class among T and `Shared...` that is `self`'s nearest bound
/// class (see Builds); TypeError naming the `method` to call instead when it is none of them. TypeError too while a
/// constructor is building `self`: it is shown as not built then only so that its base's own `__init__` may run
/// its steps on it (def_init), and a new build there would replace the object under that constructor.
template <class T, class... Shared, class Build>
void build_own_class(Builds<T, Shared...>, nb::handle self, const char* method, Build&& build) {
    if (Construction::reaches_base(self)) refuse_during_construction<T>(self, method);
    const std::type_info& own = nb::type_info(self.type());
    if (own == typeid(T)) return build(std::type_identity<T>{});
    const bool built = ((own == typeid(Shared) ? (build(std::type_identity<Shared>{}), true) : false) || ...);
    if (!built) refuse_other_class<T>(self, method);
}

/// The argument types of a constructor, for the binding helpers that take one, and the signature line it is
/// shown with (signature.h: typed_signature), such as `(self, qbit_limit: int) -> None`.
template <class... Args>
struct Init {
    constexpr explicit Init(const char* shape) : shape(shape) {}
    const char* shape;
};

/// Binds `f` as the constructor of `cls`, shown with the signature line `shape` (signature.h): `Args...` are the
/// types of its arguments after `self`, `extra` holds one annotation per argument and, optionally, the docstring.
template <class... Args, class Class, class Func, class... Extra>
void def_constructor(Class& cls, const char* shape, Func&& f, const Extra&... extra) {
    std::vector<Parameter> described = parameters<Args...>(extra...);
    const std::string text = typed_signature("__init__", shape, extra...);
    cls.def("__init__", std::forward<Func>(f), nb::sig(text.c_str()), extra...);
    // Registered, so that C++ building the class directly can tell whether Python code replaced its `__init__`;
    // and calls of the class from Python run a replacement too.
    register_native(cls, "__init__");
    init_through_lookup(cls);
    set_class_signature(cls, std::move(described));
}

/// Binds `__init__(args...)` building, in the storage of `self`, the class of `Builds` (T, or a class T's
/// constructor builds exactly) that is `self`'s nearest bound class. On an object that a derived native class is
/// building, whose constructor's `super().__init__(...)` reached a replacement of T's `__init__` that calls this one
/// (construction.h: Construction::base), T's steps run on that object, as in any Python constructor chain.
template <class T, class... Shared, class... Args, class Class, class... Extra>
void def_init(Builds<T, Shared...> builds, Class& cls, Init<Args...> init, const Extra&... extra) {
    def_constructor<Args...>(
        cls, init.shape,
        [builds](nb::pointer_and_handle<T> self, Args... args) {
            if (Construction::reaches_base(self.h)) {
                Construction::run_base(self.h, [&](const Construction& steps) { self.p->T::build(steps, std::move(args)...); });
                return;
            }
            // A class that T's constructor builds exactly runs T's own steps.
            build_own_class(builds, self.h, "__init__", [&]<class U>(std::type_identity<U>) {
                construct_by<U>(self.h, self.p,
                                [&](U& object, const Construction& steps) { object.T::build(steps, std::move(args)...); });
            });
        },
        extra...);
}

/// Binds `__init__(args...)` building T from the arguments, refused for an instance of a derived native class.
template <class T, class... Args, class Class, class... Extra>
void def_init(Class& cls, Init<Args...> init, const Extra&... extra) {
    def_init(Builds<T>{}, cls, init, extra...);
}

}  // namespace meldix::bindings
