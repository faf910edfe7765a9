// Module vantle.meldix.strategies.strategy: the merging-policy interface.

#include "meldix/strategies/strategy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/docstrings.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/pickle.h"
#include "meldix/host.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

// Builds the strategy module around Strategy, the interface every merging policy derives from.
// `apply` is bound only to carry its signature and docstring, and is then declared abstract. The
// capability queries default to False, and `setup_for_circuit` hands back a do-nothing
// `_NullScope`. Pickling treats the object's dynamic attributes as its whole state, with an empty
// field tuple that `__setstate__` insists on.
NB_MODULE(strategy, m) {
    bindings::attach_module();
    m.doc() = "The interface of the merging policies, Strategy.";
    m.attr("Gate") = nb::module_::import_("vantle.meldix.gate").attr("Gate");  // binds the host's gate-model names
    m.attr("Circuit") = host().Circuit;

    // A context manager with no effect. Its `__exit__` returns None, so an exception raised inside
    // the `with` block is not suppressed.
    nb::class_<NullScope> null_scope(m, "_NullScope");
    bindings::def_method(null_scope, "__enter__", "(self) -> None", [](nb::handle) {});
    bindings::def_method(null_scope, "__exit__", "(self, *args: object) -> None", [](nb::handle, nb::args) {});

    nb::class_<Strategy> strategy(
        m, "Strategy",
        bindings::doc(R"DOC(
Interface of the merging policies. A policy rewrites chunks of gates in place through apply(circuit),
which every class supplies (without it, it cannot be instantiated: TypeError); requires_ctrl(),
requires_diag() and setup_for_circuit(circuit) have defaults that ask for nothing. The crawler calls them
through Python, so Python and built-in policies mix freely.)DOC"));
    bindings::def_constructor<>(strategy, "(self) -> None", [](nb::handle) {},
                                "Nothing to set up: a subclass need not call it.");
    bindings::def_plain(
        strategy, "apply", "(self, circuit: MutableSequence[Gate]) -> None", [](nb::handle, nb::handle) {},
        "circuit"_a.none(), "Modifies a circuit chunk in place.");
    // Registered: the records path compiles only where none of them was replaced.
    def_native_static(
        strategy, "requires_ctrl", [] { return false; },
        "Should be True if a strategy implementation requires information on the gate control qubits.");
    def_native_static(
        strategy, "requires_diag", [] { return false; },
        "Should be True if a strategy implementation requires information on the gate diagonality.");
    // Each call makes a new `_NullScope`, so no scope object is shared between circuits.
    bindings::def_method(
        strategy, "setup_for_circuit", "(self, circuit: Circuit) -> AbstractContextManager",
        [](nb::handle, nb::handle) { return make_instance<NullScope>(); },
        "circuit"_a.none(),
        "Setup the strategy for a a whole vantle.core.Circuit.\nOverride in strategy implementations if needed.");
    // The interface holds no field, and the native part of its Python subclasses is built as they are made: the
    // state is the attributes alone, which `__setstate__` adds to.
    bindings::def_plain(
        strategy, "__getstate__", bindings::kGetStateShape,
        [](nb::handle self) {
            cpp_part<Strategy>(self);
            // The empty tuple is the field part of the state. The instance's attributes are then
            // added to it.
            return bindings::state_with_attributes(self, nb::tuple());
        },
        bindings::kGetStateDoc);
    bindings::def_plain(
        strategy, "__setstate__", bindings::kSetStateShape,
        [](nb::handle self, nb::handle state) {
            // The state is split before self is checked, so a malformed state is refused whatever
            // self is.
            const bindings::StateParts parts = bindings::state_parts(state);
            if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(nb::type<Strategy>().ptr()))) {
                raise(PyExc_TypeError, "Strategy.__setstate__() needs a Strategy object");
            }
            // Only an exact Strategy is restored here. An instance of a subclass is handed to
            // refuse_other_class.
            if (nb::type_info(self.type()) != typeid(Strategy)) {
                bindings::refuse_other_class<Strategy>(self, "__setstate__");
            }
            // Matches `__getstate__`, which writes no fields, so a state carrying fields comes
            // from some other class.
            if (PyTuple_GET_SIZE(parts.fields.ptr()) != 0) raise(PyExc_TypeError, "a Strategy object holds no field");
            // An instance made without running `__init__`, as unpickling can do, is zeroed and
            // marked ready before its attributes are restored.
            if (!nb::inst_ready(self)) nb::inst_zero(self);
            bindings::restore_attributes(self, parts);
        },
        "state"_a.none(), bindings::kSetStateDoc);
    bindings::def_reduce_ex(strategy);
    // The default `apply` above does nothing. Marking it abstract means a subclass that lacks its
    // own `apply` cannot be instantiated.
    declare_abstract(strategy, {"apply"});
    allow_implicit_init(strategy);
}
