#pragma once
// The objects' side of the views that the rules of kernels/conditions.h ask: a gate object, a grouper as the group
// of a rule, and a qubit-set option. Each accessor reads the fields it needs when asked, and again at every call,
// as the Python code these rules stand for reads them; replaced module functions (`_target_qbits`, `_ctrl_qbits`)
// are honoured through targets_of and controls_of (control_qubits.h).

#include <nanobind/nanobind.h>

#include <optional>
#include <span>

#include "meldix/fields.h"
#include "meldix/gate.h"
#include "meldix/python.h"
#include "meldix/strategies/control_qubits.h"

namespace MELDIX_EXPORT meldix {

/// A gate object; TypeError unless it is a Gate. Its `qbits` are either those the caller read and hands over (a
/// policy's loop reads them once per gate), or, when none are given, read afresh at every question, as a grouper's
/// own steps read `gate.qbits` each time they use it; a span answered then stays valid until the next question.
class GateObjectView {
public:
    /// Reads the gate's qubits at every question; checks the gate's type at once.
    explicit GateObjectView(nb::handle gate) : gate_(gate), reading_(&cpp_part<Gate>(gate)) {}
    GateObjectView(nb::handle gate, std::span<const Qubit> qubits) : gate_(gate), given_(qubits) {}

    std::span<const Qubit> qubits() const {
        if (!reading_) return given_;
        read_.emplace(read_qubits(gate_fields::qbits.get(gate_, *reading_)));
        return read_->qubits;
    }
    /// `gate.is_diagonal`, read and tested for truth.
    bool diagonal() const {
        return truthy(reading_ ? gate_fields::is_diagonal.get(gate_, *reading_) : gate_fields::is_diagonal.get(gate_));
    }
    /// `gate.nbctrls`.
    std::int64_t nbctrls() const { return gate_nbctrls(gate_); }
    /// `_ctrl_qbits(gate)` / `_target_qbits(gate)` as the guarded module binds them now.
    kernels::QubitVector controls() const { return reading_ ? controls_of(gate_) : controls_of(gate_, given_); }
    kernels::QubitVector targets() const { return reading_ ? targets_of(gate_) : targets_of(gate_, given_); }

private:
    nb::handle gate_;
    const Gate* reading_ = nullptr;  ///< the gate's C++ part, when its qubits are read at every question
    std::span<const Qubit> given_;
    mutable std::optional<QubitList> read_;
};

/// A grouper object as the group of a rule: its own `qbits` read at each question.
template <class Grouper>
class GroupObjectView {
public:
    GroupObjectView(nb::handle self, Grouper& grouper) : self_(self), grouper_(grouper) {}

    bool empty() const { return nb::len(gate_fields::qbits.get(self_, grouper_)) == 0; }
    /// `_ctrl_qbits(self)`.
    kernels::QubitVector controls() const { return controls_of(self_); }

private:
    nb::handle self_;
    Grouper& grouper_;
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

/// A qubit-set option `field` of `owner` (whose Python instance is `self`) read once, when a rule first asks about
/// it, then held: the read comes in the order of the rule's questions, after the gate's fields asked before it, and
/// not at all when the rule stops earlier.
template <class Owner>
class ListedWhenAsked {
public:
    ListedWhenAsked(nb::handle self, const Owner& owner, const Field<Owner>& field)
        : self_(self), owner_(owner), field_(field) {}
    bool given() const { return !held().is_none(); }
    bool contains(Qubit qubit) const { return contains_qubit(held(), qubit); }

private:
    const nb::object& held() const {
        if (!listed_.is_valid()) listed_ = field_.get(self_, owner_);
        return listed_;
    }

    nb::handle self_;
    const Owner& owner_;
    const Field<Owner>& field_;
    mutable nb::object listed_;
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
