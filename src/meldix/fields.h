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
//
// Constructors: each class writes its constructor's steps once, as `build(const Construction&, args...)`, which runs
// its base's `build` first. An object is made with every field None (the `Blank` constructor), its instance marked
// ready, and then built (`construct`): through the members when its class replaces none of its fields, through
// Python's rule otherwise, so that a subclass's property sees every step in order, intermediate values included.

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <functional>
#include <type_traits>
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

/// Tag of the constructors that make an object whose every field is None: the state in which `build`, or an
/// unpickling, finds it. No field is ever a null object, since Python code may read any field while it is filled.
struct Blank {};

/// How a constructor (`build`) reads and assigns the fields of the object it fills, whose Python instance `self` is
/// ready already: the members themselves when the object's class replaces none of its fields, by Python's rule
/// otherwise.
class Construction {
public:
    Construction(nb::handle self, bool by_rule) : self_(self), by_rule_(by_rule) {}

    nb::handle self() const { return self_; }

    /// Runs the constructor of the base of `Derived`, the class whose steps are running, as `super().__init__(...)`
    /// in Derived's constructor runs it: `native()`, the base's own steps, while the `__init__` that super() finds
    /// for this object is a registered one; otherwise `python(init)` calls the `__init__` that Python code put
    /// there with `self()` and the arguments Derived's constructor passes.
    template <class Derived, class Native, class Python>
    void base(Native&& native, Python&& python) const {
        static const nb::handle name = interned("__init__");
        static ClassMemo<bool> memo;  // per class of `self`: whether super() finds a native `__init__`
        PyTypeObject* type = Py_TYPE(self_.ptr());
        nb::object init;
        const auto find_init = [&] { init = super_attribute(type, nb::type<Derived>(), name); };
        if (memo.get(type, [&] {
                find_init();
                return init.is_valid() && is_registered(init);
            })) {
            return native();
        }
        if (!init.is_valid()) find_init();  // the answer was kept: the replacement is looked up again
        if (!init.is_valid()) raise(PyExc_TypeError, "no __init__ left to call for the base of a native class");
        // The replacement may call the base's own `__init__` on this object, as a Python constructor chain would:
        // the object is shown as not built yet for that call, and that `__init__` then runs its steps on it. Any
        // other build of it meanwhile (a `__setstate__`) is refused (bindings/init.h: build_own_class).
        Reaching reaching(self_);
        python(init);
    }

    /// Whether `self` is an object whose base constructor Construction::base is calling through Python.
    static bool reaches_base(nb::handle self);
    /// Runs `steps(construction)` on `self` (see reaches_base), shown as built meanwhile.
    template <class Steps>
    static void run_base(nb::handle self, Steps&& steps) {
        const Ready ready(self);
        steps(Construction(self, true));
    }

    /// `self.<name>`, `owner` being the C++ part of `self`.
    template <class Owner>
    nb::object get(const Field<Owner>& field, const std::type_identity_t<Owner>& owner) const {
        return by_rule_ ? field.get(self_, owner) : owner.*field.member();
    }
    /// `self.<name> = value`, `owner` being the C++ part of `self`.
    template <class Owner>
    void set(const Field<Owner>& field, std::type_identity_t<Owner>& owner, nb::object value) const {
        if (by_rule_) {
            field.set(self_, owner, std::move(value));
        } else {
            owner.*field.member() = std::move(value);
        }
    }

private:
    // While alive: `self` is shown as not built (so that a constructor accepts it) and known to reaches_base.
    class Reaching {
    public:
        explicit Reaching(nb::handle self);
        ~Reaching();
        Reaching(const Reaching&) = delete;
        Reaching& operator=(const Reaching&) = delete;

    private:
        nb::handle self_;
    };
    // While alive: `self` is shown as built.
    class Ready {
    public:
        explicit Ready(nb::handle self) : self_(self) { nb::inst_set_state(self, true, true); }
        ~Ready() { nb::inst_set_state(self_, false, true); }
        Ready(const Ready&) = delete;
        Ready& operator=(const Ready&) = delete;

    private:
        nb::handle self_;
    };

    nb::handle self_;
    bool by_rule_;
};

/// Whether instances of `type` read or assign any field of `object`, their C++ part, otherwise than as the member
/// itself; the answer is kept per class.
template <class T>
bool replaces_fields(PyTypeObject* type, T& object) {
    static ClassMemo<bool> memo;
    return memo.get(type, [&] {
        bool replaced = false;
        object.for_each_field([&](const FieldAccess& field, nb::object&) {
            replaced = !field.reaches_member(type, false) || !field.reaches_member(type, true);
            return replaced ? 1 : 0;
        });
        return replaced;
    });
}

/// Builds T in `storage`, the C++ part of the new instance `self`: every field None, the instance ready, then T's
/// constructor steps, `T::build(construction, args...)`. A failure of the steps leaves a ready object, which is
/// destroyed as any other.
template <class T, class... Args>
T* construct(nb::handle self, void* storage, Args&&... args) {
    return construct_by<T>(self, storage, [&](T& object, const Construction& steps) {
        object.build(steps, std::forward<Args>(args)...);
    });
}

/// As construct, with the steps `build(object, construction)`: for a class built by a base class's constructor
/// (the grouper interface by Gate's).
template <class T, class Build>
T* construct_by(nb::handle self, void* storage, Build&& build) {
    T* object = new (storage) T(Blank{});
    nb::inst_mark_ready(self);
    build(*object, Construction(self, replaces_fields(Py_TYPE(self.ptr()), *object)));
    return object;
}

/// Builds a new Python instance of the bound C++ class T directly, without a Python-level call: by `construct`
/// for a class with fields, by its C++ constructor otherwise.
template <class T, class... Args>
nb::object make_instance(Args&&... args) {
    // The bound class, looked up once it exists: a bound class lives as long as the process.
    static PyObject* bound = nullptr;
    if (!bound) bound = nb::type<T>().ptr();
    nb::object instance = nb::inst_alloc(bound);
    if constexpr (requires(T& object, const Construction& steps) {
                      object.build(steps, std::forward<Args>(args)...);
                  }) {
        construct<T>(instance, nb::inst_ptr<T>(instance), std::forward<Args>(args)...);
    } else {
        new (nb::inst_ptr<T>(instance)) T(std::forward<Args>(args)...);
        nb::inst_mark_ready(instance);
    }
    return instance;
}

}  // namespace MELDIX_EXPORT meldix
