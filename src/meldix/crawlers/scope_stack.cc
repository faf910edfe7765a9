#include "meldix/crawlers/scope_stack.h"

#include <new>

#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix {

namespace {

// `name` looked up on `cls`; invalid when the class lacks it (any other lookup error propagates).
nb::object class_attribute(nb::handle cls, nb::handle name) {
    PyObject* attribute = PyObject_GetAttr(cls.ptr(), name.ptr());
    if (attribute) return nb::steal(attribute);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return {};
}

[[noreturn]] void raise_not_a_scope(nb::handle cls) {
    nb::object message = nb::str("'{}.{}' object does not support the context manager protocol")
                             .format(cls.attr("__module__"), cls.attr("__qualname__"));
    raise(PyExc_TypeError, nb::borrow<nb::str>(message).c_str());
}

// Makes `failure` the exception being handled while scopes are left, the way an `except` block does, so
// that sys.exc_info() reports it and errors raised there chain to it, as inside a `with` statement's exit.
// The previously handled exception is put back afterwards.
class HandledException {
public:
    explicit HandledException(nb::handle failure) {
        if (!failure.is_valid()) return;
        active_ = true;
#if PY_VERSION_HEX >= 0x030B0000
        saved_value_ = PyErr_GetHandledException();
        PyErr_SetHandledException(failure.ptr());
#else
        PyErr_GetExcInfo(&saved_type_, &saved_value_, &saved_traceback_);
        PyErr_SetExcInfo(Py_NewRef(Py_TYPE(failure.ptr())), Py_NewRef(failure.ptr()),
                         PyException_GetTraceback(failure.ptr()));
#endif
    }
    ~HandledException() {
        if (!active_) return;
#if PY_VERSION_HEX >= 0x030B0000
        PyErr_SetHandledException(saved_value_);
        Py_XDECREF(saved_value_);
#else
        PyErr_SetExcInfo(saved_type_, saved_value_, saved_traceback_);  // steals the three references
#endif
    }
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;

private:
    bool active_ = false;
    PyObject* saved_value_ = nullptr;
#if PY_VERSION_HEX < 0x030B0000
    PyObject* saved_type_ = nullptr;
    PyObject* saved_traceback_ = nullptr;
#endif
};

nb::object handled_exception() {
#if PY_VERSION_HEX >= 0x030B0000
    return nb::steal(PyErr_GetHandledException());
#else
    PyObject *type, *value, *traceback;
    PyErr_GetExcInfo(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return nb::steal(value);
#endif
}

nb::object context_of(nb::handle exception) { return nb::steal(PyException_GetContext(exception.ptr())); }

nb::object traceback_of(nb::handle exception) {
    nb::object traceback = nb::steal(PyException_GetTraceback(exception.ptr()));
    return traceback.is_valid() ? traceback : nb::none();
}

// ExitStack's repair of the context chain of an error raised while leaving a scope: the link that points
// at `origin` (the error being handled when leaving began) or at nothing is pointed at `older` instead.
void link_context(nb::handle newer, nb::handle older, nb::handle origin) {
    nb::object link = nb::borrow(newer);
    for (;;) {
        nb::object context = context_of(link);
        if (context.ptr() == older.ptr()) return;
        if (!context.is_valid() || context.ptr() == origin.ptr()) break;
        link = std::move(context);
    }
    PyException_SetContext(link.ptr(), older.is_valid() ? Py_NewRef(older.ptr()) : nullptr);
}

// Raises `failure` again as it is: unlike a fresh raise, restoring it adds no context.
[[noreturn]] void reraise(nb::handle failure) {
    PyErr_Restore(Py_NewRef(Py_TYPE(failure.ptr())), Py_NewRef(failure.ptr()), PyException_GetTraceback(failure.ptr()));
    throw nb::python_error();
}

}  // namespace

void ScopeStack::enter(nb::handle manager) {
    static nb::handle enter_name = interned("__enter__");
    static nb::handle exit_name = interned("__exit__");
    nb::handle cls = manager.type();
    nb::object enter_method = class_attribute(cls, enter_name);
    nb::object exit_method = enter_method.is_valid() ? class_attribute(cls, exit_name) : nb::object();
    if (!exit_method.is_valid()) raise_not_a_scope(cls);
    enter_method(manager);
    scopes_.push_back({nb::borrow(manager), std::move(exit_method)});
}

void ScopeStack::leave(nb::object failure) {
    nb::object pending = std::move(failure);
    {
        HandledException handled(pending);
        const nb::object origin = handled_exception();
        while (!scopes_.empty()) {
            Scope scope = std::move(scopes_.back());
            scopes_.pop_back();
            try {
                nb::object suppress = pending.is_valid()
                                          ? scope.exit(scope.manager, pending.type(), pending, traceback_of(pending))
                                          : scope.exit(scope.manager, nb::none(), nb::none(), nb::none());
                if (truthy(suppress)) pending = nb::object();
            } catch (nb::python_error& error) {
                nb::object newer = nb::borrow(error.value());
                link_context(newer, pending, origin);
                pending = std::move(newer);
            }
        }
    }
    if (pending.is_valid()) reraise(pending);
}

}  // namespace meldix
