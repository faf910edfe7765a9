#include "meldix/strategies/control_grouper.h"

#include <algorithm>

#include "meldix/crawlers/scope_stack.h"
#include "meldix/kernels/conditions.h"
#include "meldix/overrides.h"
#include "meldix/strategies/control_qubits.h"
#include "meldix/strategies/gate_view.h"

namespace meldix {

namespace {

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
