#include "meldix/records/compile_on_records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "meldix/crawlers/single_pass_walker.h"
#include "meldix/gate.h"
#include "meldix/gate_builder.h"
#include "meldix/circuit_builder.h"
#include "meldix/host.h"
#include "meldix/module_names.h"
#include "meldix/kernels/record_rules.h"
#include "meldix/overrides.h"
#include "meldix/plugin.h"
#include "meldix/python.h"
#include "meldix/records/circuit_records.h"
#include "meldix/strategies/adjacent_grouper.h"
#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/control_grouper.h"
#include "meldix/strategies/diagonal_grouper.h"
#include "meldix/strategies/fenced_greedy_policy.h"
#include "meldix/strategies/greedy_policy.h"
#include "meldix/strategies/guarded_policy.h"
#include "meldix/strategies/linear_policy.h"
#include "meldix/strategies/neighbour_policy.h"
#include "meldix/strategies/phase_policy.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

namespace {

using kernels::GateRecord;
using kernels::GreedyRules;
using kernels::QubitSet;

bool class_untouched(nb::handle cls) { return cls.is_valid() && is_class_untouched(cls); }

// --- Options, as the policy's hooks read them ------------------------------------------------------------------
// The plan takes a policy only when its options are plain values that its hooks would read without running Python
// code and without failing: an exact integer for a limit, a known priority name, a qubit set whose scope enters
// without a Python call. Any other option (a value Python compares, a priority outside the table, None where the
// hooks test membership) is left to the objects, which fail or succeed as the option makes them.

// `qbit_limit` or `nbqbits_target` compared with counts: an exact integer or float, which Python compares with a
// count without running any code.
bool plain_count(nb::handle value) { return PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()); }

// The largest count that is not above the limit `value` (a plain count): `count > value` exactly when
// `count > limit_of(value)`, for every count; -1 when every count is above it.
std::int64_t limit_of(nb::handle value) {
    if (PyFloat_CheckExact(value.ptr())) {
        const double limit = PyFloat_AS_DOUBLE(value.ptr());
        if (std::isnan(limit) || limit >= 9.2e18) return INT64_MAX;  // no count is above NaN or beyond 2^63
        return limit < 0 ? -1 : static_cast<std::int64_t>(std::floor(limit));
    }
    int overflow = 0;
    const long long limit = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) return overflow > 0 ? INT64_MAX : -1;  // beyond every count on its own side
    return limit < 0 ? -1 : limit;
}

// The count equal to the target `value` (a plain count), or -1 when no count equals it.
std::int64_t target_of(nb::handle value) {
    if (PyFloat_CheckExact(value.ptr())) {
        const double target = PyFloat_AS_DOUBLE(value.ptr());
        if (!(target >= 0 && target < 9.2e18) || target != std::floor(target)) return -1;
        return static_cast<std::int64_t>(target);
    }
    int overflow = 0;
    const long long target = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    return overflow != 0 || target < 0 ? -1 : target;
}

// The priority named by an exact text (kernels::priority_named), compared whole: a text with a NUL inside is no
// name, and one without a UTF-8 form (a lone surrogate) is left to the objects, which report it.
std::optional<kernels::Priority> priority_of(nb::handle value, bool with_remote) {
    if (!PyUnicode_CheckExact(value.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        return std::nullopt;
    }
    const std::string_view text(data, static_cast<std::size_t>(size));
    return kernels::priority_named(with_remote, [&](std::string_view name, std::size_t) { return name == text; });
}

// A list of exact integers, whose membership tests compare integers only.
bool plain_qubit_list(nb::handle value) {
    if (!PyList_CheckExact(value.ptr())) return false;
    const Py_ssize_t size = PyList_GET_SIZE(value.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (!PyLong_CheckExact(PyList_GET_ITEM(value.ptr(), i))) return false;
    }
    return true;
}

bool none_or_exact_int(nb::handle value) { return value.is_none() || PyLong_CheckExact(value.ptr()); }

// Whether the qubit-set scope of `policy` enters without a Python call and without failing: None or a plain list
// in force (a list is what the scope copies), and a slice, if any, of exact integers with a step other than 0
// resolved against an exact `nbqbits`. `given` tells whether a list is in force inside the scope.
template <class Owner>
bool plain_qubit_set(const QubitSetOption<Owner>& option, nb::handle policy, nb::handle circuit, bool& given) {
    static nb::handle nbqbits = interned("nbqbits");
    const nb::object value = option.in_force->get(policy), slice = option.slice->get(policy);
    if (!value.is_none() && !plain_qubit_list(value)) return false;
    given = !value.is_none();
    if (slice.is_none()) return true;
    if (!PySlice_Check(slice.ptr())) return false;
    const auto* parts = reinterpret_cast<PySliceObject*>(slice.ptr());
    if (!none_or_exact_int(parts->start) || !none_or_exact_int(parts->stop) || !none_or_exact_int(parts->step)) {
        return false;
    }
    if (parts->step != Py_None && !truthy(parts->step)) return false;  // a zero step fails to resolve
    given = true;
    const nb::object count = nb::borrow(circuit).attr(nbqbits);
    return PyLong_CheckExact(count.ptr());
}

// A qubit set in force: None, or a plain list (see plain_qubit_set).
QubitSet qubit_set_of(nb::handle value) {
    if (value.is_none()) return QubitSet();
    std::vector<kernels::Qubit> qubits;
    const Py_ssize_t size = PyList_GET_SIZE(value.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
        int overflow = 0;
        const long long qubit = PyLong_AsLongLongAndOverflow(PyList_GET_ITEM(value.ptr(), i), &overflow);
        if (overflow == 0) qubits.push_back(qubit);  // a label beyond 64 bits matches no qubit
    }
    return QubitSet(std::move(qubits));
}

// The priority of a greedy policy of class P: read from its option, or its fixed one.
template <class P>
std::optional<kernels::Priority> priority_of(nb::handle policy) {
    if constexpr (requires { P::kPriority; }) {
        return P::kPriority;
    } else {
        const auto option = P::priority_option();
        return priority_of(option.field->get(policy), option.with_remote);
    }
}

// Whether the hooks of a greedy policy ask their qubit set about every gate, or their priority about every
// candidate: without a list in force, the first such question fails.
constexpr bool asks_list_always(kernels::MergeCondition condition, kernels::Priority priority) {
    return condition == kernels::MergeCondition::kFenced || condition == kernels::MergeCondition::kGuarded ||
           priority == kernels::Priority::kRemote;
}

// Whether the records can run `policy` (a P) on `circuit` as its hooks would, options included.
template <class P>
bool plain_options(nb::handle policy, nb::handle circuit) {
    if constexpr (P::kPass == kernels::PolicyPass::kNeighbourPass) {
        return plain_count(P::target_option().get(policy));
    } else {
        if (!plain_count(P::limit_option().get(policy))) return false;
        if constexpr (P::kPass == kernels::PolicyPass::kGreedyMerge) {
            const std::optional<kernels::Priority> priority = priority_of<P>(policy);
            if (!priority) return false;
            if constexpr (requires { P::qubit_set(); }) {
                bool given = false;
                return plain_qubit_set(P::qubit_set(), policy, circuit, given) &&
                       (given || !asks_list_always(P::kCondition, *priority));
            }
        }
        return true;
    }
}

// The rules of a greedy policy (a P) as its hooks apply them now: its options read as the hooks read them,
// inside its scope.
template <class P>
GreedyRules rules_of(nb::handle policy) {
    GreedyRules rules;
    rules.condition = P::kCondition;
    rules.limit = limit_of(P::limit_option().get(policy));
    rules.priority = *priority_of<P>(policy);
    rules.grouper.kind = P::Grouper::kKind;
    rules.grouper.limit = rules.limit;  // `_grouper_init` hands the policy's limit over
    if constexpr (requires { P::qubit_set(); }) {
        rules.grouper.listed = qubit_set_of(P::qubit_set().in_force->get(policy));
    }
    return rules;
}

// One pass of the policy (a P) over `chunk`, with its options read as its `apply` reads them.
template <class P>
std::vector<GateRecord> apply_to_records(nb::handle policy, std::vector<GateRecord> chunk) {
    if constexpr (P::kPass == kernels::PolicyPass::kLinearRuns) {
        return kernels::linear_runs_records(std::move(chunk), limit_of(P::limit_option().get(policy)));
    } else if constexpr (P::kPass == kernels::PolicyPass::kNeighbourPass) {
        // The target is compared with counts as the limits are.
        return kernels::neighbour_pass_records(std::move(chunk), target_of(P::target_option().get(policy)));
    } else {
        return kernels::greedy_merge_records(std::move(chunk), rules_of<P>(policy));
    }
}

// The per-circuit scope of a policy (a P) with a qubit-set option; none for any other.
template <class P>
nb::object scope_of(nb::handle policy, nb::handle circuit) {
    if constexpr (requires { P::qubit_set(); }) {
        return make_qubit_set_scope(policy, P::qubit_set(), circuit);
    } else {
        return nb::object();
    }
}

// Whether Python code left untouched the classes a policy (a P) makes: its grouper, and the grouper's scope.
template <class P>
bool helpers_untouched() {
    if (!class_untouched(nb::type<typename P::Grouper>())) return false;
    if constexpr (requires { typename P::Grouper::Scope; }) {
        return class_untouched(nb::type<typename P::Grouper::Scope>());
    }
    return true;
}

// What the plan does with a built-in policy class, all of it following from the class's own declarations.
struct PolicySteps {
    nb::handle (*type)();
    bool (*helpers_untouched)();
    bool (*plain_options)(nb::handle policy, nb::handle circuit);
    nb::object (*scope)(nb::handle policy, nb::handle circuit);
    std::vector<GateRecord> (*apply)(nb::handle policy, std::vector<GateRecord> chunk);
    bool requires_diag, requires_ctrl;
};

template <class P>
constexpr PolicySteps steps_of() {
    bool requires_diag = false, requires_ctrl = false;
    if constexpr (requires { P::kRequiresDiag; }) requires_diag = P::kRequiresDiag;
    if constexpr (requires { P::kRequiresCtrl; }) requires_ctrl = P::kRequiresCtrl;
    return {[] { return nb::type<P>(); }, helpers_untouched<P>, plain_options<P>, scope_of<P>, apply_to_records<P>,
            requires_diag, requires_ctrl};
}

// The policy classes the records run.
constexpr PolicySteps kRecordPolicies[] = {
    steps_of<GreedyPolicy>(), steps_of<FencedGreedyPolicy>(), steps_of<PhasePolicy>(),
    steps_of<GuardedPolicy>(), steps_of<LinearPolicy>(),      steps_of<NeighbourPolicy>(),
};

// The steps of the built-in policy class `type` is, if the records can run it.
const PolicySteps* steps_for(PyTypeObject* type) {
    for (const PolicySteps& steps : kRecordPolicies) {
        const nb::handle bound = steps.type();
        if (bound.is_valid() && bound.ptr() == reinterpret_cast<PyObject*>(type)) return &steps;
    }
    return nullptr;
}

// --- The per-circuit scopes, entered in list order and left newest first on every path ------------------------

class Scopes {
public:
    ~Scopes() { leave(); }

    void enter(const PolicySteps& steps, nb::handle policy, nb::handle circuit) {
        nb::object scope = steps.scope(policy, circuit);
        if (!scope.is_valid()) return;  // a scope that does nothing
        cpp_part<QubitSetScope>(scope).enter();
        entered_.push_back(std::move(scope));
    }

    // Native scopes leave without failing: each puts back the value it saved.
    void leave() noexcept {
        while (!entered_.empty()) {
            try {
                cpp_part<QubitSetScope>(entered_.back()).exit();
            } catch (nb::python_error& error) {
                error.discard_as_unraisable("leaving a policy's per-circuit scope");
            }
            entered_.pop_back();
        }
    }

private:
    std::vector<nb::object> entered_;
};

struct Planned {
    const PolicySteps* steps;
    nb::object policy;
};

// The policies of `strategies`, when the records can run every one of them on `circuit` as the objects would.
std::optional<std::vector<Planned>> plan(nb::handle strategies, nb::handle circuit) {
    if (!PyList_CheckExact(strategies.ptr())) return std::nullopt;
    std::vector<Planned> planned;
    // Each policy held before anything is asked of it: a lookup in its attribute dictionary may compare keys with
    // Python code, which may change the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(strategies.ptr()); ++i) {
        const nb::object policy = nb::borrow(PyList_GET_ITEM(strategies.ptr(), i));
        const PolicySteps* steps = steps_for(Py_TYPE(policy.ptr()));
        if (!steps || !is_untouched(policy) || !steps->helpers_untouched()) return std::nullopt;
        planned.push_back({steps, policy});
    }
    // Options read once every policy is known untouched, so that reading them runs no Python code.
    for (const Planned& step : planned) {
        if (!step.steps->plain_options(step.policy, circuit)) return std::nullopt;
    }
    return planned;
}

// Raises the Python exception that `error` stands for.
[[noreturn]] void raise_record_error(const kernels::RecordError& error) {
    PyObject* type = PyExc_RuntimeError;
    switch (error.type) {
        case kernels::ErrorType::kValueError:
            type = PyExc_ValueError;
            break;
        case kernels::ErrorType::kMemoryError:
            type = PyExc_MemoryError;
            break;
        case kernels::ErrorType::kOverflowError:
            type = PyExc_OverflowError;
            break;
        case kernels::ErrorType::kTypeError:
            type = PyExc_TypeError;
            break;
        case kernels::ErrorType::kRuntimeError:
            break;
    }
    raise(type, error.what());
}

}  // namespace

std::variant<nb::object, HandOver> compile_on_records(nb::handle plugin_class, nb::handle self, nb::handle circuit) {
    if (!plugin_class.is_valid() || Py_TYPE(self.ptr()) != reinterpret_cast<PyTypeObject*>(plugin_class.ptr())) {
        return HandOver{};
    }
    // Every read below relies on exact host records, whose fields are plain values.
    if (Py_TYPE(circuit.ptr()) != reinterpret_cast<PyTypeObject*>(host().Circuit.ptr())) return HandOver{};
    // Whatever the objects' path would call: the names its modules look up, and the classes it builds and calls.
    if (!all_module_names_untouched() ||
        !module_globals::plugin::SinglePassWalker.original().is(nb::type<SinglePassWalker>())) {
        return HandOver{};
    }
    for (nb::handle cls : {nb::type<SinglePassWalker>(), nb::type<Gate>(), nb::type<GateBuilder>(),
                           nb::type<CircuitBuilder>(), nb::type<NullScope>(), nb::type<QubitSetScope>()}) {
        if (!class_untouched(cls)) return HandOver{};
    }
    static nb::handle strategies_name = interned("strategies");
    const nb::object strategies = nb::borrow(self).attr(strategies_name);
    const std::optional<std::vector<Planned>> planned = plan(strategies, circuit);
    if (!planned) return HandOver{};

    const auto asks = [&](bool PolicySteps::*requires_form) {
        return std::any_of(planned->begin(), planned->end(),
                           [requires_form](const Planned& p) { return p.steps->*requires_form; });
    };
    std::optional<CircuitRecords> records =
        CircuitRecords::read(circuit, asks(&PolicySteps::requires_diag), asks(&PolicySteps::requires_ctrl));
    if (!records) return HandOver{};
    // From here on Python code of the input may run (the host's matrix conversions): whatever it may change is read
    // after it, where the objects read it.
    ++path_counts().records;
    if (!records->convert()) return HandOver{records->conversions()};
    try {
        std::vector<GateRecord> chunk = std::move(records->gates);
        {
            Scopes scopes;
            for (const Planned& step : *planned) scopes.enter(*step.steps, step.policy, circuit);
            for (const Planned& step : *planned) chunk = step.steps->apply(step.policy, std::move(chunk));
        }
        return records->write(chunk);
    } catch (const kernels::RecordError& error) {
        raise_record_error(error);
    }
}

}  // namespace meldix
