#pragma once
// What every C++ policy on the greedy base binds the same way: its three hooks and, for a policy with a
// qubit-set option, its per-circuit scope.

#include <nanobind/nanobind.h>

#include <utility>
#include <vector>

#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/greedy_policy_base.h"
#include "meldix/strategies/grouper.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

/// Binds `_grouper_init`, `_can_gate_be_merged` and `_get_owners_to_merge` of the policy `Derived`, each running
/// Derived's own implementation (a qualified call), so that `super()` calls from Python subclasses reach exactly
/// it. `in_place`: whether `_get_owners_to_merge` reorders the caller's candidate list itself.
template <class Derived, class Class>
void def_greedy_hooks(Class& cls, bool in_place) {
    def_native(cls, "_grouper_init",
               [](nb::handle self) { return cpp_part<Derived>(self).Derived::grouper_init(self); });
    def_native(
        cls, "_can_gate_be_merged",
        [](nb::handle self, nb::handle gate) {
            return cpp_part<Derived>(self).Derived::can_gate_be_merged(self, gate, gate_qubits(gate).qubits);
        },
        "gate"_a.none());
    def_native(
        cls, "_get_owners_to_merge",
        [in_place](nb::handle self, nb::handle circuit, nb::handle owner_indices, nb::handle gate) {
            Derived& native = cpp_part<Derived>(self);
            return get_owners_to_merge(
                self, circuit, owner_indices, gate, in_place,
                [&](std::vector<Candidate> candidates, nb::handle gate_object, const QubitList& gate_read) {
                    return native.Derived::ordered_candidates(self, std::move(candidates), gate_object, gate_read);
                });
        },
        "circuit"_a.none(), "owner_indices"_a.none(), "gate"_a.none());
}

/// Binds `setup_for_circuit` of a policy whose qubit-set option is held in `field`, with the slice it was given
/// (or None) in `slice`.
template <class Derived, class Class>
void def_qubit_set_scope(Class& cls, nb::object Derived::* field, nb::object Derived::* slice) {
    def_native(
        cls, "setup_for_circuit",
        [field, slice](nb::handle self, nb::handle circuit) {
            Derived& native = cpp_part<Derived>(self);
            return make_instance<QubitSetScope>(nb::borrow(self), &(native.*field), nb::object(native.*slice),
                                                nb::borrow(circuit));
        },
        "circuit"_a.none());
}

}  // namespace meldix::bindings
