#pragma once
// Fields of the object model: C++ members exposed as plain attributes (the gate's `qbits`, a policy's
// `qbit_limit`, a grouper's `_limit`, ...). C++ code reads and assigns a field exactly as Python code would read
// or assign the attribute: the member itself while Python's lookup reaches the native attribute (the common case,
// memoised per class, see class_memo.h), the attribute otherwise: a property or a class attribute of a subclass,
// or a replaced `__getattribute__` or `__setattr__`.
//
// Each class lists the fields it adds to its base once (`<class>_fields::all`). That one list binds the
// attributes, feeds the garbage collector's traversal and clearing, and gives the state that copies and pickles
// carry; a compile-time check ties it to the class's size, so that a new member cannot be left out.
// How a constructor fills the fields is construction.h's concern.

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <functional>
#include <utility>

#include "meldix/class_memo.h"
#include "meldix/export.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// What every field offers whatever class holds it: its attribute name, and the attribute read and assigned on
/// an object by Python's rules.
class FieldAccess {
public:
    explicit FieldAccess(const char* name) : name_(name) {}
    FieldAccess(const FieldAccess&) = delete;
    FieldAccess& operator=(const FieldAccess&) = delete;

    const char* name() const { return name_; }
    /// The interned attribute name.
    nb::handle key() const {
        if (!key_) key_ = interned(name_).ptr();
        return key_;
    }

    /// `obj.<name>`.
    virtual nb::object get(nb::handle obj) const = 0;
    /// `obj.<name> = value`.
    virtual void set(nb::handle obj, nb::object value) const = 0;

    /// Whether reading (or, with `assignment`, assigning) the attribute on `obj` reaches the member: whether
    /// no subclass or replaced `__getattribute__`/`__setattr__` stands in the way.
    bool reaches_member(nb::handle obj, bool assignment) const {
        return reaches_member(Py_TYPE(obj.ptr()), assignment);
    }
    /// The same for every instance of `type`: a field is a data descriptor, which no instance dictionary shadows.
    bool reaches_member(PyTypeObject* type, bool assignment) const {
        // A field is read for every gate: the answer per class is kept.
        return answers_.get(type, [this, type] {
            return std::array<bool, 2>{reaches_native_property(type, key(), false),
                                       reaches_native_property(type, key(), true)};
        })[assignment];
    }

protected:
    ~FieldAccess() = default;

    /// The attribute read or assigned through Python.
    nb::object get_attribute(nb::handle obj) const {
        PyObject* value = PyObject_GetAttr(obj.ptr(), key().ptr());
        if (!value) throw nb::python_error();
        return nb::steal(value);
    }
    void set_attribute(nb::handle obj, nb::handle value) const {
        if (PyObject_SetAttr(obj.ptr(), key().ptr(), value.ptr()) < 0) throw nb::python_error();
    }

private:
    const char* name_;
    mutable PyObject* key_ = nullptr;  // interned strings live as long as the process
    mutable ClassMemo<std::array<bool, 2>> answers_;
};

/// A field held in the member `member` of the class Owner.
template <class Owner>
class Field final : public FieldAccess {
public:
    Field(const char* name, nb::object Owner::*member) : FieldAccess(name), member_(member) {}

    nb::object Owner::*member() const { return member_; }

    /// `obj.<name>`, `owner` being the C++ part of `obj`.
    nb::object get(nb::handle obj, const Owner& owner) const {
        return reaches_member(obj, false) ? owner.*member_ : get_attribute(obj);
    }
    nb::object get(nb::handle obj) const override { return get(obj, cpp_part<Owner>(obj)); }

    /// `obj.<name> = value`, `owner` being the C++ part of `obj`.
    void set(nb::handle obj, Owner& owner, nb::object value) const {
        if (reaches_member(obj, true)) {
            owner.*member_ = std::move(value);
        } else {
            set_attribute(obj, value);
        }
    }
    void set(nb::handle obj, nb::object value) const override { set(obj, cpp_part<Owner>(obj), std::move(value)); }

private:
    nb::object Owner::*member_;
};

/// The fields a class adds to its base.
template <class Owner, std::size_t N>
using FieldList = std::array<const Field<Owner>*, N>;

/// Called for each field of an object with the member that holds it; a non-zero result stops the walk and is
/// returned (the garbage collector's convention).
using FieldVisitor = std::function<int(const FieldAccess&, nb::object&)>;

/// Calls `visit` for the fields of `list` held by `owner`, in order; stops at the first non-zero result.
template <class Owner, std::size_t N>
int visit_fields(const FieldList<Owner, N>& list, Owner& owner, const FieldVisitor& visit) {
    for (const Field<Owner>* field : list) {
        if (const int result = visit(*field, owner.*field->member())) return result;
    }
    return 0;
}

/// Whether Derived adds exactly the members of `list` to Base (plus `others` bytes of members that hold no
/// Python object): checked once per class with static_assert beside its list.
template <class Derived, class Base, std::size_t N>
constexpr bool adds_exactly(const FieldList<Derived, N>&, std::size_t others = 0) {
    return sizeof(Derived) == sizeof(Base) + N * sizeof(nb::object) + others;
}

// For a class hierarchy whose root declares `virtual int for_each_field(const FieldVisitor&)`, each class
// walking its base's fields, then its own list:

/// The garbage collector's traversal of every field of `object`.
template <class Object>
int traverse_fields(const Object& object, visitproc visit, void* arg) {
    return const_cast<Object&>(object).for_each_field([&](const FieldAccess&, nb::object& held) {
        Py_VISIT(held.ptr());
        return 0;
    });
}

/// The garbage collector's clearing: every field of `object` becomes None.
template <class Object>
void clear_fields(Object& object) {
    object.for_each_field([](const FieldAccess&, nb::object& held) {
        held = nb::none();
        return 0;
    });
}

}  // namespace MELDIX_EXPORT meldix
