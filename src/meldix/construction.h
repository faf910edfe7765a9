#pragma once
// Construction of the object model's objects. Each class writes its constructor's steps once, as
// `build(const Construction&, args...)`, which runs its base's `build` first. An object is made with every field
// None (the `Blank` constructor), its instance marked ready, and then built (`construct`): through the members when
// its class replaces none of its fields, through Python's rule otherwise, so that a subclass's property sees every
// step in order, intermediate values included.

#include <nanobind/nanobind.h>

#include <new>
#include <type_traits>
#include <utility>

#include "meldix/class_memo.h"
#include "meldix/export.h"
#include "meldix/fields.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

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
