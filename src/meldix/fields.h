#pragma once
// Fields of the object model: C++ members exposed as plain attributes (the gate's `qbits`, a policy's
// `qbit_limit`, a grouper's `_limit`, ...). C++ code reads and assigns a field exactly as Python code would read
// or assign the attribute: the member itself while Python's lookup reaches the native attribute (the common case,
// memoised per class, see overrides.h), the attribute otherwise: a property or a class attribute of a subclass,
// or a replaced `__getattribute__` or `__setattr__`. Constructors assign their fields the same way.
//
// Each class lists the fields it adds to its base once, in constructor order (`<class>_fields::all`). That one
// list binds the attributes, feeds the garbage collector's traversal and clearing, and makes the assignments
// of construction; a compile-time check ties it to the class's size, so that a new member cannot be left out.

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <functional>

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
        PyTypeObject* type = Py_TYPE(obj.ptr());
        // A field is read for every gate: the answer per class is kept here, for the few classes a loop meets,
        // and holds while the class keeps its version tag (never reused, and reset by any change to the class).
        for (const Answer& answer : answers_) {
            if (answer.type == type && answer.version == type->tp_version_tag) return answer.reaches[assignment];
        }
        return look_up(type, assignment);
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
    struct Answer {
        PyTypeObject* type = nullptr;
        unsigned int version = 0;  ///< never 0 for a kept answer
        bool reaches[2] = {false, false};
    };

    bool look_up(PyTypeObject* type, bool assignment) const {
        const bool read = reaches_native_property(type, key(), false);
        const bool assign = reaches_native_property(type, key(), true);
        if (type->tp_version_tag != 0) {  // the lookups gave the class a tag when they could
            answers_[next_] = {type, type->tp_version_tag, {read, assign}};
            next_ = (next_ + 1) % answers_.size();
        }
        return assignment ? assign : read;
    }

    const char* name_;
    mutable PyObject* key_ = nullptr;  // interned strings live as long as the process
    mutable std::array<Answer, 4> answers_{};
    mutable std::size_t next_ = 0;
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

/// After a C++ constructor filled the fields of `obj` (whose C++ part is `object`): assigns, through Python and
/// in order, each field whose attribute a subclass replaced, with the value the constructor gave it, as
/// `self.<name> = value` in a Python constructor would. Nothing is called when no attribute was replaced, and the
/// answer says whether any was.
template <class Object>
bool assign_replaced_fields(nb::handle obj, Object& object) {
    bool replaced = false;
    object.for_each_field([&](const FieldAccess& field, nb::object& held) {
        if (field.reaches_member(obj, true)) return 0;
        replaced = true;
        field.set(obj, nb::object(held));
        return 0;
    });
    return replaced;
}

/// Builds a new Python instance of the bound C++ class T directly, without a Python-level call; fields whose
/// attribute the class replaced are then assigned as its constructor would assign them.
template <class T, class... Args>
nb::object make_instance(Args&&... args) {
    // The bound class, looked up once it exists: a bound class lives as long as the process.
    static PyObject* bound = nullptr;
    if (!bound) bound = nb::type<T>().ptr();
    nb::object instance = nb::inst_alloc(bound);
    T* object = new (nb::inst_ptr<T>(instance)) T(std::forward<Args>(args)...);
    nb::inst_mark_ready(instance);
    if constexpr (requires(const FieldVisitor& visit) { object->for_each_field(visit); }) {
        // The class as bound replaces no field until someone changes it, which changes its version tag.
        static unsigned int unreplaced_version = 0;
        const unsigned int version = reinterpret_cast<PyTypeObject*>(bound)->tp_version_tag;
        if (version == 0 || version != unreplaced_version) {
            if (!assign_replaced_fields(instance, *object)) {
                unreplaced_version = reinterpret_cast<PyTypeObject*>(bound)->tp_version_tag;
            }
        }
    }
    return instance;
}

}  // namespace MELDIX_EXPORT meldix
