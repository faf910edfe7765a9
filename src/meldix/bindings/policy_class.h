#pragma once
// How every built-in policy is bound: the class, its constructor, its option fields, and what the C++ class says
// of itself: an `apply` of its own, capability queries (`kRequiresCtrl`, `kRequiresDiag`), the greedy hooks,
// a qubit-set option with its per-circuit scope (`qubit_set()`), and the records' run of it (record_policy.h).

#include <nanobind/nanobind.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/pickle.h"
#include "meldix/bindings/signature.h"
#include "meldix/gate.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/records/record_policy.h"
#include "meldix/strategies/greedy_policy_base.h"
#include "meldix/strategies/qubit_set_option.h"
#include "meldix/strategies/strategy.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

/// The Python docstrings of a policy bound by bind_policy: its class and each operation that the helper binds
/// for it. An operation that T does not define itself is inherited with its documentation, and its entry is
/// not read; "" stands for no docstring.
struct PolicyDocs {
    const char* cls = "";
    const char* init = "";
    const char* apply = "";
    const char* requires_ctrl = "";
    const char* requires_diag = "";
    const char* grouper_init = "";
    const char* can_gate_be_merged = "";
    const char* get_owners_to_merge = "";
    const char* setup_for_circuit = "";
};

/// The signature lines of the policies' operations and of the greedy policies' hooks.
inline constexpr const char* kApplyShape = "(self, circuit: MutableSequence[Gate]) -> None";
inline constexpr const char* kSetupShape = "(self, circuit: Circuit) -> AbstractContextManager";
inline constexpr const char* kGrouperInitShape = "(self) -> GateGrouper";
inline constexpr const char* kCanGateBeMergedShape = "(self, gate: Gate) -> bool";
inline constexpr const char* kOwnersShape =
    "(self, circuit: list[Gate], owner_indices: list[int], gate: Gate) -> list[int]";

/// Binds `_grouper_init`, `_can_gate_be_merged` and `_get_owners_to_merge` of the greedy policy T, each running
/// T's own implementation (a qualified call), so that `super()` calls from Python subclasses reach exactly it.
template <class T, class Class>
void def_greedy_hooks(Class& cls, const PolicyDocs& docs) {
    def_method(
        cls, "_grouper_init", kGrouperInitShape,
        [](nb::handle self) { return cpp_part<T>(self).T::grouper_init(self); }, docs.grouper_init);
    def_method(
        cls, "_can_gate_be_merged", kCanGateBeMergedShape,
        [](nb::handle self, nb::handle gate) {
            return cpp_part<T>(self).T::can_gate_be_merged(self, gate, gate_qubits(gate).qubits);
        },
        "gate"_a.none(), docs.can_gate_be_merged);
    def_method(
        cls, "_get_owners_to_merge", kOwnersShape,
        [](nb::handle self, nb::handle circuit, nb::handle owner_indices, nb::handle gate) {
            T& native = cpp_part<T>(self);
            if constexpr (requires { T::owners_through_base(self, circuit, owner_indices, gate); }) {
                // A hook that ends in its base's, which Python code replaced on the base class.
                static nb::handle name = interned("_get_owners_to_merge");
                if (!reaches_native(reinterpret_cast<PyTypeObject*>(nb::type<typename T::Base>().ptr()), name)) {
                    return T::owners_through_base(self, circuit, owner_indices, gate);
                }
            }
            return get_owners_to_merge(
                self, circuit, owner_indices, gate, T::kSortsCallersList,
                [&](std::vector<Candidate>& candidates, nb::handle gate_object, const QubitList& gate_read) {
                    native.T::order_candidates(self, candidates, gate_object, gate_read);
                });
        },
        "circuit"_a.none(), "owner_indices"_a.none(), "gate"_a.none(), docs.get_owners_to_merge);
}

/// Binds the policy class T (base Base), documented by `docs`, with the constructor `__init__(args...)` and its
/// argument descriptions `extra`, and its state for copies and pickles (pickle.h).
template <class T, class Base, class... Args, class... Extra>
nb::class_<T, Base> bind_policy(nb::handle scope, const char* name, const PolicyDocs& docs, Init<Args...> init,
                                const Extra&... extra) {
    nb::class_<T, Base> cls =
        *docs.cls ? nb::class_<T, Base>(scope, name, docs.cls, nb::dynamic_attr(), nb::type_slots(gc_slots<Policy>))
                  : nb::class_<T, Base>(scope, name, nb::dynamic_attr(), nb::type_slots(gc_slots<Policy>));
    def_init<T>(cls, init, extra..., docs.init);
    def_fields(cls, T::fields());
    def_pickle<T>(cls);
    if constexpr (std::is_same_v<decltype(&T::apply), void (T::*)(nb::handle, nb::handle)>) {
        def_method(
            cls, "apply", kApplyShape,
            [](nb::handle self, nb::handle circuit) { cpp_part<T>(self).T::apply(self, circuit); }, "circuit"_a.none(),
            docs.apply);
    }
    if constexpr (requires { T::kRequiresCtrl; }) {
        def_native_static(cls, "requires_ctrl", [] { return T::kRequiresCtrl; }, docs.requires_ctrl);
    }
    if constexpr (requires { T::kRequiresDiag; }) {
        def_native_static(cls, "requires_diag", [] { return T::kRequiresDiag; }, docs.requires_diag);
    }
    if constexpr (std::is_base_of_v<GreedyPolicyBase, T> && !std::is_same_v<T, GreedyPolicyBase>) {
        def_greedy_hooks<T>(cls, docs);
    }
    if constexpr (RunsOnRecords<T>) register_record_policy<T>();
    if constexpr (requires { T::qubit_set(); }) {
        def_method(
            cls, "setup_for_circuit", kSetupShape,
            [](nb::handle self, nb::handle circuit) {
                cpp_part<T>(self);
                return make_qubit_set_scope(self, T::qubit_set(), circuit);
            },
            "circuit"_a.none(), docs.setup_for_circuit);
    }
    return cls;
}

}  // namespace meldix::bindings
