#pragma once
// The objects' side of the views that the rules of kernels/conditions.h ask: a gate object whose qubits the caller
// read once, and a qubit-set option. Each accessor reads the gate's fields when asked, and again at every call,
// as the Python code these rules stand for reads them; replaced module functions (`_target_qbits`,
// `_ctrl_qbits`) are honoured through targets_of and controls_of.

#include <nanobind/nanobind.h>

#include <optional>
#include <span>

#include "meldix/fields.h"
#include "meldix/gate.h"
#include "meldix/python.h"
#include "meldix/strategies/control_grouper.h"

namespace MELDIX_EXPORT meldix {

/// A gate object, `qubits` being its `qbits` as read by the caller.
class GateObjectView {
public:
    GateObjectView(nb::handle gate, std::span<const Qubit> qubits) : gate_(gate), qubits_(qubits) {}

    std::span<const Qubit> qubits() const { return qubits_; }
    /// `gate.is_diagonal`, read and tested for truth.
    bool diagonal() const { return truthy(gate_fields::is_diagonal.get(gate_)); }
    /// `gate.nbctrls`.
    std::int64_t nbctrls() const { return gate_nbctrls(gate_); }
    /// `_ctrl_qbits(gate)` / `_target_qbits(gate)` as the guarded module binds them now.
    kernels::QubitVector controls() const { return controls_of(gate_, qubits_); }
    kernels::QubitVector targets() const { return targets_of(gate_, qubits_); }

private:
    nb::handle gate_;
    std::span<const Qubit> qubits_;
};

/// A grouper object as the group of a rule: its own `qbits`, read when `empty()` is first asked.
template <class Grouper>
class GroupObjectView {
public:
    GroupObjectView(nb::handle self, Grouper& grouper) : self_(self), grouper_(grouper) {}

    bool empty() const {
        own_ = read_qubits(gate_fields::qbits.get(self_, grouper_));
        return own_->size() == 0;
    }
    /// `_ctrl_qbits(self)` on the qubits read by `empty()`.
    kernels::QubitVector controls() const { return controls_of(self_, own_->qubits); }

private:
    nb::handle self_;
    Grouper& grouper_;
    mutable std::optional<QubitList> own_;
};

/// A qubit-set option read once: the collection held (None when not given), asked with Python's `in`.
class HeldListed {
public:
    explicit HeldListed(nb::object listed) : listed_(std::move(listed)) {}
    bool given() const { return !listed_.is_none(); }
    bool contains(Qubit qubit) const { return contains_qubit(listed_, qubit); }

private:
    nb::object listed_;
};

/// A qubit-set option read afresh at every question, since a membership test may run Python code that replaces it.
class FieldListed {
public:
    FieldListed(nb::handle owner, const FieldAccess& field) : owner_(owner), field_(field) {}
    bool given() const { return !field_.get(owner_).is_none(); }
    bool contains(Qubit qubit) const { return contains_qubit(field_.get(owner_), qubit); }

private:
    nb::handle owner_;
    const FieldAccess& field_;
};

}  // namespace MELDIX_EXPORT meldix
