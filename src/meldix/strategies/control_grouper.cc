#include "meldix/strategies/control_grouper.h"

#include <algorithm>

#include "meldix/crawlers/scope_stack.h"
#include "meldix/kernels/conditions.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/strategies/gate_view.h"

namespace meldix {

namespace {

using kernels::Qubit;

// A gate's qubits read once, split into its control qubits and its target qubits.
struct SplitQubits {
    QubitList read;
    std::size_t nbctrls = 0;

    std::span<const Qubit> controls() const { return std::span<const Qubit>(read.qubits).first(nbctrls); }
    std::span<const Qubit> targets() const { return std::span<const Qubit>(read.qubits).subspan(nbctrls); }
};

SplitQubits split_qubits(nb::handle gate) {
    SplitQubits split{gate_qubits(gate)};
    split.nbctrls = control_count(gate_nbctrls(gate), split.read.size());
    return split;
}

// One anonymous name per control level and one for the innermost gate.
nb::object anonymous_names(std::size_t count) {
    nb::object names = nb::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!names.is_valid()) throw nb::python_error();
    for (std::size_t i = 0; i < count; ++i) {
        PyList_SET_ITEM(names.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(Py_None));
    }
    return names;
}

// Runs `body` inside `scope`, which is left on every path. An error raised while leaving after a failure
// takes that failure as its context, as it would in the exit of a `with` statement.
template <class Body>
void run_inside(SubgateScope& scope, Body&& body) {
    scope.enter();
    try {
        body();
    } catch (...) {
        run_after_failure([&] { scope.leave(); });
        throw;
    }
    scope.leave();
}

// Runs `body` with `self` read as its uncontrolled subgate. The native scope makes no Python call; a
// Python replacement of `_as_subgate` is entered and left as a `with` statement would, and may suppress.
template <class Body>
void as_subgate(nb::handle self, Body&& body) {
    static nb::handle scope_name = interned("_as_subgate");
    const nb::object grouper = nb::borrow(self);
    // The scope's own `__enter__` and `__exit__` are its class's: Python code may have replaced them there too.
    if (is_native(grouper, scope_name) && is_class_untouched(nb::type<SubgateScope>())) {
        SubgateScope scope(grouper);
        run_inside(scope, body);
        return;
    }
    ScopeStack stack;
    stack.enter(grouper.attr(scope_name)());
    try {
        body();
    } catch (...) {
        stack.leave(caught_failure());
        return;
    }
    stack.leave(nb::object());
}

}  // namespace

std::size_t control_count(std::int64_t nbctrls, std::size_t nbqbits) {
    if (nbctrls < 0) raise(PyExc_ValueError, "a gate's control counts add up to a negative number");
    if (static_cast<std::uint64_t>(nbctrls) > nbqbits) {
        raise(PyExc_ValueError, "a gate has more control qubits than qubits");
    }
    return static_cast<std::size_t>(nbctrls);
}

nb::object target_qbits(nb::handle gate) { return int_list(split_qubits(gate).targets()); }

nb::object ctrl_qbits(nb::handle gate) { return int_list(split_qubits(gate).controls()); }

namespace {

// The part of the gate's qubits that `split` (the module's own `_target_qbits` or `_ctrl_qbits`) gives: split off
// `known` (the gate's qubits as the caller read them) or, without it, off `gate.qbits` read now; or the answer of
// what the module binds in its place.
kernels::QubitVector part_of(const ModuleName& split, nb::handle gate, const std::span<const Qubit>* known,
                             bool targets) {
    if (!split.untouched()) return read_qubits(split.get()(gate)).qubits;
    const auto pick = [targets](std::span<const Qubit> qubits, std::size_t count) {
        const std::span<const Qubit> part = targets ? qubits.subspan(count) : qubits.first(count);
        return kernels::QubitVector(part.begin(), part.end());
    };
    if (known) return pick(*known, control_count(gate_nbctrls(gate), known->size()));
    const SplitQubits read = split_qubits(gate);
    return pick(read.read.qubits, read.nbctrls);
}

nb::object call_split(const ModuleName& split, nb::handle gate, bool targets) {
    if (!split.untouched()) return split.get()(gate);
    return targets ? target_qbits(gate) : ctrl_qbits(gate);
}

}  // namespace

nb::object call_target_qbits(nb::handle gate) {
    return call_split(module_globals::guarded_policy::target_qbits, gate, true);
}

nb::object call_ctrl_qbits(nb::handle gate) {
    return call_split(module_globals::guarded_policy::ctrl_qbits, gate, false);
}

kernels::QubitVector targets_of(nb::handle gate) {
    return part_of(module_globals::guarded_policy::target_qbits, gate, nullptr, true);
}

kernels::QubitVector controls_of(nb::handle gate) {
    return part_of(module_globals::guarded_policy::ctrl_qbits, gate, nullptr, false);
}

kernels::QubitVector targets_of(nb::handle gate, std::span<const Qubit> qubits) {
    return part_of(module_globals::guarded_policy::target_qbits, gate, &qubits, true);
}

kernels::QubitVector controls_of(nb::handle gate, std::span<const Qubit> qubits) {
    return part_of(module_globals::guarded_policy::ctrl_qbits, gate, &qubits, false);
}

void ControlGrouper::build(const Construction& steps, nb::object control_only, nb::object qbit_limit) {
    steps.base<ControlGrouper>([&] { BasicBundler::build(steps, qbit_limit); },
                   [&](nb::handle init) { init(steps.self(), nb::arg("qbit_limit") = qbit_limit); });
    steps.set(control_grouper_fields::control_only_qbits, *this, std::move(control_only));
}

bool ControlGrouper::admits(nb::handle self, nb::handle gate_handle) {
    const nb::object gate = nb::borrow(gate_handle);
    // The group's controls before the gate's, as `_ctrl_qbits(self) == _ctrl_qbits(gate)` reads them.
    return Admission::admits(GateObjectView(gate), GroupObjectView(self, *this),
                             FieldListed(self, control_grouper_fields::control_only_qbits),
                             [&] { return admits_as_bundler(self, gate); });
}

// A twin of the records' control_absorb (kernels/gate_record.cc): here every step is an assignment Python code sees.
void ControlGrouper::absorb(nb::handle self, nb::handle gate_handle, nb::handle left_handle) {
    const nb::object gate = nb::borrow(gate_handle), left = nb::borrow(left_handle);
    const Gate& record = cpp_part<Gate>(gate);
    if (nb::len(gate_fields::qbits.get(self, *this)) == 0) {
        adopt(self, gate, record, true);
        return;
    }
    const nb::object inner = gate_get_matrix(gate, false, true);
    // Expanded while the diagonal flag still says how to read `data`.
    gate_fields::data.set(self, *this, gate_get_matrix(self, false, true));
    gate_fields::is_diagonal.set(self, *this, nb::bool_(false));
    as_subgate(self, [&] {
        // The side, then the gate's targets, as `_group_left(G, _target_qbits(gate))` under `if left:` takes them.
        const bool on_left = truthy(left);
        bundler_group_side(self, on_left, inner, call_target_qbits(gate));
    });
    const nb::object levels = gate_fields::ctrls.get(self, *this);
    gate_fields::name.set(self, *this, anonymous_names(nb::len(levels) + 1));
}

int ControlGrouper::for_each_field(const FieldVisitor& visit) {
    if (const int result = BasicBundler::for_each_field(visit)) return result;
    return visit_fields(control_grouper_fields::all, *this, visit);
}
static_assert(adds_exactly<ControlGrouper, BasicBundler>(control_grouper_fields::all));

void SubgateScope::enter() {
    if (kept_ctrls_.is_valid()) raise(PyExc_RuntimeError, "the subgate scope is already entered");
    const nb::object self = grouper_;
    ControlGrouper& grouper = cpp_part<ControlGrouper>(self);
    const nb::object ctrls = gate_fields::ctrls.get(self, grouper);
    // Both parts found before anything changes, the controls while `ctrls` is still in place.
    nb::object controls = call_ctrl_qbits(self);
    nb::object targets = call_target_qbits(self);

    gate_fields::qbits.set(self, grouper, std::move(targets));
    gate_fields::ctrls.set(self, grouper, nb::list());
    kept_ctrls_ = ctrls;
    control_qbits_ = std::move(controls);
}

void SubgateScope::leave() {
    if (!kept_ctrls_.is_valid()) raise(PyExc_RuntimeError, "the subgate scope is not entered");
    const nb::object ctrls = std::move(kept_ctrls_), controls = std::move(control_qbits_);
    const nb::object self = grouper_;
    ControlGrouper& grouper = cpp_part<ControlGrouper>(self);
    gate_fields::ctrls.set(self, grouper, ctrls);
    // `+` as Python spells it: a target list that is no longer a list fails as it would there.
    const nb::object targets = gate_fields::qbits.get(self, grouper);
    nb::object joined = nb::steal(PyNumber_Add(controls.ptr(), targets.ptr()));
    if (!joined.is_valid()) throw nb::python_error();
    gate_fields::qbits.set(self, grouper, std::move(joined));
}

int SubgateScope::traverse(visitproc visit, void* arg) const {
    for (const nb::object* held : {&grouper_, &kept_ctrls_, &control_qbits_}) Py_VISIT(held->ptr());
    return 0;
}

void SubgateScope::clear() {
    // A cleared scope is not entered and has no grouper: entering or leaving it is a Python error.
    grouper_ = nb::none();
    kept_ctrls_ = nb::object();
    control_qbits_ = nb::object();
}

}  // namespace meldix
