#include "meldix/records/compile_on_records.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "meldix/crawlers/single_pass_walker.h"
#include "meldix/gate.h"
#include "meldix/gate_builder.h"
#include "meldix/kernels/record_rules.h"
#include "meldix/overrides.h"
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
using kernels::GrouperKind;
using kernels::QubitSet;

[[noreturn]] void refuse(const char* what) { throw NotRepresentable(what); }

enum class PolicyKind { kGreedy, kFenced, kPhase, kGuarded, kLinear, kNeighbour };

// The built-in policy class `type` is, if any, among those the records can run.
std::optional<PolicyKind> kind_of(PyTypeObject* type) {
    const auto is = [type](nb::handle bound) {
        return bound.is_valid() && bound.ptr() == reinterpret_cast<PyObject*>(type);
    };
    if (is(nb::type<GreedyPolicy>())) return PolicyKind::kGreedy;
    if (is(nb::type<FencedGreedyPolicy>())) return PolicyKind::kFenced;
    if (is(nb::type<PhasePolicy>())) return PolicyKind::kPhase;
    if (is(nb::type<GuardedPolicy>())) return PolicyKind::kGuarded;
    if (is(nb::type<LinearPolicy>())) return PolicyKind::kLinear;
    if (is(nb::type<NeighbourPolicy>())) return PolicyKind::kNeighbour;
    return std::nullopt;
}

// The grouper class a policy kind opens.
nb::handle grouper_class(PolicyKind kind) {
    switch (kind) {
        case PolicyKind::kGreedy:
        case PolicyKind::kLinear:
            return nb::type<BasicBundler>();
        case PolicyKind::kNeighbour:
            return nb::type<AdjacentGrouper>();
        case PolicyKind::kFenced:
            return nb::type<PartialBasicBundler>();
        case PolicyKind::kPhase:
            return nb::type<DiagonalGrouper>();
        case PolicyKind::kGuarded:
            return nb::type<ControlGrouper>();
    }
    return {};
}

bool class_untouched(nb::handle cls) { return cls.is_valid() && is_class_untouched(cls); }

// --- Options, as the policy's hooks would read them -----------------------------------------------------------

// `qbit_limit` compared with counts: an exact integer; any other value is compared by Python.
std::int64_t limit_of(nb::handle value) {
    if (!PyLong_CheckExact(value.ptr())) refuse("a limit that is not an exact integer");
    int overflow = 0;
    const long long limit = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) return overflow > 0 ? INT64_MAX : -1;  // beyond every count on its own side
    return limit;
}

// A priority name; none for a value outside the table (an error at the first candidate selection).
std::optional<kernels::Priority> priority_of(nb::handle value, bool with_remote) {
    if (value.is_none()) return std::nullopt;
    if (!PyUnicode_CheckExact(value.ptr())) refuse("a priority that Python compares");
    const std::string_view name = nb::borrow<nb::str>(value).c_str();
    if (name == "small_groups") return kernels::Priority::kSmallGroups;
    if (name == "adding_cost") return kernels::Priority::kAddingCost;
    if (with_remote && name == "remote") return kernels::Priority::kRemote;
    return std::nullopt;
}

// A qubit-set option: None, or an exact list or tuple of exact integers (tested with `in` by value).
QubitSet qubit_set_of(nb::handle value) {
    if (value.is_none()) return QubitSet();
    if (!PyList_CheckExact(value.ptr()) && !PyTuple_CheckExact(value.ptr())) refuse("a qubit set of another type");
    std::vector<kernels::Qubit> qubits;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(value.ptr());
    PyObject** items = PySequence_Fast_ITEMS(value.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (!PyLong_CheckExact(items[i])) refuse("a qubit set holding something else than integers");
        int overflow = 0;
        const long long qubit = PyLong_AsLongLongAndOverflow(items[i], &overflow);
        if (overflow == 0) qubits.push_back(qubit);  // a label beyond 64 bits matches no qubit
    }
    return QubitSet(std::move(qubits));
}

// The rules of a policy as its hooks apply them now: its options read as the hooks read them.
GreedyRules rules_of(PolicyKind kind, nb::handle policy) {
    GreedyRules rules;
    rules.limit = limit_of(greedy_base_fields::qbit_limit.get(policy));
    rules.grouper.limit = rules.limit;
    switch (kind) {
        case PolicyKind::kGreedy:
            rules.policy = GreedyRules::Policy::kGreedy;
            rules.priority = priority_of(greedy_fields::priority.get(policy), false);
            rules.grouper.kind = GrouperKind::kBundler;
            break;
        case PolicyKind::kFenced:
            rules.policy = GreedyRules::Policy::kFenced;
            rules.priority = priority_of(greedy_fields::priority.get(policy), false);
            rules.grouper.kind = GrouperKind::kFenced;
            rules.grouper.listed = qubit_set_of(fenced_fields::blacklist.get(policy));
            break;
        case PolicyKind::kPhase:
            rules.policy = GreedyRules::Policy::kPhase;
            rules.priority = priority_of(phase_fields::priority.get(policy), true);
            rules.grouper.kind = GrouperKind::kDiagonal;
            rules.grouper.listed = qubit_set_of(phase_fields::remote_qbits.get(policy));
            break;
        case PolicyKind::kGuarded:
            rules.policy = GreedyRules::Policy::kGuarded;
            rules.grouper.kind = GrouperKind::kControl;
            rules.grouper.listed = qubit_set_of(guarded_fields::control_only_qbits.get(policy));
            break;
        default:
            break;
    }
    return rules;
}

// One pass of the policy over `chunk`, with its options read as its `apply` reads them.
std::vector<GateRecord> apply_to_records(PolicyKind kind, nb::handle policy, std::vector<GateRecord> chunk) {
    switch (kind) {
        case PolicyKind::kLinear:
            return kernels::linear_runs_records(std::move(chunk), limit_of(linear_fields::qbit_limit.get(policy)));
        case PolicyKind::kNeighbour:
            // The target is compared with counts as the limits are.
            return kernels::neighbour_pass_records(std::move(chunk),
                                                   limit_of(neighbour_fields::nbqbits_target.get(policy)));
        default:
            return kernels::greedy_merge_records(std::move(chunk), rules_of(kind, policy));
    }
}

// --- The per-circuit scopes, entered in list order and left newest first on every path ------------------------

class Scopes {
public:
    ~Scopes() { leave(); }

    void enter(PolicyKind kind, nb::handle policy, nb::handle circuit) {
        nb::object scope;
        switch (kind) {
            case PolicyKind::kFenced:
                scope = make_qubit_set_scope(policy, FencedGreedyPolicy::qubit_set(), circuit);
                break;
            case PolicyKind::kPhase:
                scope = make_qubit_set_scope(policy, PhasePolicy::qubit_set(), circuit);
                break;
            case PolicyKind::kGuarded:
                scope = make_qubit_set_scope(policy, GuardedPolicy::qubit_set(), circuit);
                break;
            default:
                return;  // a scope that does nothing
        }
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
    PolicyKind kind;
    nb::object policy;
};

// The policies of `strategies`, when the records can run every one of them as the objects would.
std::optional<std::vector<Planned>> plan(nb::handle strategies) {
    if (!PyList_CheckExact(strategies.ptr())) return std::nullopt;
    std::vector<Planned> planned;
    // Each policy held before anything is asked of it: a lookup in its attribute dictionary may compare keys with
    // Python code, which may change the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(strategies.ptr()); ++i) {
        const nb::object policy = nb::borrow(PyList_GET_ITEM(strategies.ptr(), i));
        const std::optional<PolicyKind> kind = kind_of(Py_TYPE(policy.ptr()));
        if (!kind || !is_untouched(policy) || !class_untouched(grouper_class(*kind))) return std::nullopt;
        planned.push_back({*kind, policy});
    }
    return planned;
}

}  // namespace

std::optional<nb::object> compile_on_records(nb::handle plugin_class, nb::handle walker_class, nb::handle self,
                                             nb::handle circuit) {
    if (!plugin_class.is_valid() || Py_TYPE(self.ptr()) != reinterpret_cast<PyTypeObject*>(plugin_class.ptr())) {
        return std::nullopt;
    }
    if (!walker_class.is(nb::type<SinglePassWalker>()) || !class_untouched(walker_class) ||
        !class_untouched(nb::type<Gate>()) || !class_untouched(nb::type<GateBuilder>())) {
        return std::nullopt;
    }
    static nb::handle strategies_name = interned("strategies");
    const nb::object strategies = nb::borrow(self).attr(strategies_name);
    std::optional<std::vector<Planned>> planned = plan(strategies);
    if (!planned) return std::nullopt;

    const auto asks = [&](PolicyKind kind) {
        return std::any_of(planned->begin(), planned->end(), [kind](const Planned& p) { return p.kind == kind; });
    };
    try {
        std::vector<GateRecord> chunk;
        std::optional<CircuitRecords> records;
        {
            Scopes scopes;
            for (const Planned& step : *planned) scopes.enter(step.kind, step.policy, circuit);
            records.emplace(circuit, asks(PolicyKind::kPhase), asks(PolicyKind::kGuarded));
            chunk = std::move(records->gates);
            for (const Planned& step : *planned) chunk = apply_to_records(step.kind, step.policy, std::move(chunk));
        }
        return records->write(chunk);
    } catch (nb::python_error& error) {
        // An interrupt or an exit request is the caller's, not a case for the objects to try again.
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    } catch (const std::exception&) {
        // Left to the objects, which give the result or raise the error themselves.
        return std::nullopt;
    }
}

}  // namespace meldix
