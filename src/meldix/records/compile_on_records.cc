#include "meldix/records/compile_on_records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "meldix/arrays.h"
#include "meldix/circuit_builder.h"
#include "meldix/crawlers/single_pass_walker.h"
#include "meldix/gate.h"
#include "meldix/gate_builder.h"
#include "meldix/host.h"
#include "meldix/kernels/record_rules.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/records/circuit_records.h"
#include "meldix/records/hand_over.h"
#include "meldix/records/path_counts.h"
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
using kernels::GreedyOptions;
using kernels::QubitSet;

bool class_untouched(nb::handle cls) { return cls.is_valid() && is_class_untouched(cls); }

// --- Options, as the policy's hooks read them ------------------------------------------------------------------
// The records take a policy only when its options are plain values that its hooks would read without running Python
// code and without failing: an exact integer for a limit, a known priority name, a qubit set whose scope enters
// without a Python call. Any other option (a value Python compares, a priority outside the table, None where the
// hooks test membership) is left to the objects, which fail or succeed as the option makes them. Each option is read
// once, checked and kept as a native value (PassOptions), so that nothing Python code changes afterwards is used
// unchecked: a change made by Python code of the input is met by reading them again (Plan::options).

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

// The priority an exact text names (kernels::priority_named), compared whole: a text with a NUL inside is no name,
// and one without a UTF-8 form (a lone surrogate) is left to the objects, which report it.
std::optional<kernels::Priority> priority_in_text(nb::handle value, bool with_remote) {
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

// A qubit set in force as the records hold it: none for None; the qubits of an exact list of plain integers (whose
// membership tests compare integers only); nothing for any other value.
std::optional<QubitSet> qubit_set_of(nb::handle value) {
    if (value.is_none()) return QubitSet();
    if (!PyList_CheckExact(value.ptr())) return std::nullopt;
    std::vector<kernels::Qubit> qubits;
    const Py_ssize_t size = PyList_GET_SIZE(value.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
        nb::handle item = PyList_GET_ITEM(value.ptr(), i);
        std::int64_t qubit = 0;
        if (plain_integer(item, qubit)) {
            qubits.push_back(qubit);
        } else if (!PyLong_CheckExact(item.ptr())) {
            return std::nullopt;
        }  // an exact int beyond 64 bits matches no qubit
    }
    return QubitSet(std::move(qubits));
}

bool none_or_exact_int(nb::handle value) { return value.is_none() || PyLong_CheckExact(value.ptr()); }

// Whether the qubit-set scope of `policy` enters without a Python call and without failing: None or a plain list
// in force (a list is what the scope copies), and a slice, if any, of exact integers with a step other than 0
// resolved against an exact `nbqbits`.
template <class Owner>
bool enters_plainly(const QubitSetOption<Owner>& option, nb::handle policy, nb::handle circuit) {
    static nb::handle nbqbits = interned("nbqbits");
    const nb::object value = option.in_force->get(policy), slice = option.slice->get(policy);
    if (!qubit_set_of(value)) return false;
    if (slice.is_none()) return true;
    if (!PySlice_Check(slice.ptr())) return false;
    const auto* parts = reinterpret_cast<PySliceObject*>(slice.ptr());
    if (!none_or_exact_int(parts->start) || !none_or_exact_int(parts->stop) || !none_or_exact_int(parts->step)) {
        return false;
    }
    if (parts->step != Py_None && !truthy(parts->step)) return false;  // a zero step fails to resolve
    const nb::object count = nb::borrow(circuit).attr(nbqbits);
    return PyLong_CheckExact(count.ptr());
}

// The priority of a greedy policy of class P: read from its option, or its fixed one.
template <class P>
std::optional<kernels::Priority> priority_of(nb::handle policy) {
    if constexpr (requires { P::kPriority; }) {
        return P::kPriority;
    } else {
        const auto option = P::priority_option();
        return priority_in_text(option.field->get(policy), option.with_remote);
    }
}

/// What one pass of a policy reads of its options, read once and checked.
struct PassOptions {
    GreedyOptions greedy;    ///< a greedy pass's options
    std::int64_t count = 0;  ///< the linear pass's limit, or the neighbour pass's target
};

// The options of `policy` (a P) as its `apply` reads them now, inside its scope; nothing when one is not plain.
template <class P>
std::optional<PassOptions> options_of(nb::handle policy) {
    PassOptions options;
    if constexpr (P::kPass == kernels::PolicyPass::kNeighbourPass) {
        const nb::object target = P::target_option().get(policy);
        if (!plain_count(target)) return std::nullopt;
        options.count = target_of(target);  // compared with counts as the limits are
    } else {
        const nb::object limit = P::limit_option().get(policy);
        if (!plain_count(limit)) return std::nullopt;
        options.count = limit_of(limit);
        if constexpr (P::kPass == kernels::PolicyPass::kGreedyMerge) {
            GreedyOptions& greedy = options.greedy;
            const std::optional<kernels::Priority> priority = priority_of<P>(policy);
            if (!priority) return std::nullopt;
            greedy.limit = options.count;
            greedy.priority = *priority;
            if constexpr (requires { P::qubit_set(); }) {
                std::optional<QubitSet> listed = qubit_set_of(P::qubit_set().in_force->get(policy));
                // Without a list in force, a rule that asks it about every gate, or the remote priority, which asks
                // it about every candidate, fails at its first question: the objects report it.
                const bool asks_always = P::Rules::kAsksListAlways || *priority == kernels::Priority::kRemote;
                if (!listed || (!listed->given() && asks_always)) return std::nullopt;
                greedy.listed = std::move(*listed);
            }
        }
    }
    return options;
}

// One pass of a policy (a P) over `chunk`, with its options as read.
template <class P>
std::vector<GateRecord> apply_to_records(const PassOptions& options, std::vector<GateRecord> chunk) {
    if constexpr (P::kPass == kernels::PolicyPass::kLinearRuns) {
        return kernels::linear_runs_records(std::move(chunk), options.count);
    } else if constexpr (P::kPass == kernels::PolicyPass::kNeighbourPass) {
        return kernels::neighbour_pass_records(std::move(chunk), options.count);
    } else {
        return kernels::greedy_merge_records<typename P::Rules, typename P::Grouper::Admission>(std::move(chunk),
                                                                                              options.greedy);
    }
}

// Whether the scope of a policy (a P) enters without Python code; true for a policy whose scope does nothing.
template <class P>
bool scope_enters_plainly(nb::handle policy, nb::handle circuit) {
    if constexpr (requires { P::qubit_set(); }) {
        return enters_plainly(P::qubit_set(), policy, circuit);
    } else {
        return true;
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

// What the records do with a built-in policy class, all of it following from the class's own declarations.
struct PolicySteps {
    nb::handle (*type)();
    bool (*helpers_untouched)();
    bool (*scope_enters_plainly)(nb::handle policy, nb::handle circuit);
    nb::object (*scope)(nb::handle policy, nb::handle circuit);
    std::optional<PassOptions> (*options)(nb::handle policy);
    std::vector<GateRecord> (*apply)(const PassOptions& options, std::vector<GateRecord> chunk);
    bool requires_diag, requires_ctrl;
};

template <class P>
constexpr PolicySteps steps_of() {
    bool requires_diag = false, requires_ctrl = false;
    if constexpr (requires { P::kRequiresDiag; }) requires_diag = P::kRequiresDiag;
    if constexpr (requires { P::kRequiresCtrl; }) requires_ctrl = P::kRequiresCtrl;
    return {[] { return nb::type<P>(); }, helpers_untouched<P>, scope_enters_plainly<P>, scope_of<P>, options_of<P>,
            apply_to_records<P>, requires_diag, requires_ctrl};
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

// Whether Python code left untouched everything of the objects' path that the records stand for, beside the
// policies: the plugin is exactly MeldixPlugin, the circuit an exact host circuit whose records read plainly, and
// nothing replaced the names the modules look up nor the classes the objects' path builds and calls.
bool path_untouched(nb::handle plugin_class, nb::handle self, nb::handle circuit) {
    if (!plugin_class.is_valid() || Py_TYPE(self.ptr()) != reinterpret_cast<PyTypeObject*>(plugin_class.ptr())) {
        return false;
    }
    if (Py_TYPE(circuit.ptr()) != reinterpret_cast<PyTypeObject*>(host().Circuit.ptr())) return false;
    if (!CircuitRecords::reads_plainly() || !all_module_names_untouched() ||
        !module_globals::plugin::SinglePassWalker.original().is(nb::type<SinglePassWalker>())) {
        return false;
    }
    for (nb::handle cls : {nb::type<SinglePassWalker>(), nb::type<Gate>(), nb::type<GateBuilder>(),
                           nb::type<CircuitBuilder>(), nb::type<NullScope>(), nb::type<QubitSetScope>()}) {
        if (!class_untouched(cls)) return false;
    }
    return true;
}

struct Planned {
    const PolicySteps* steps;
    nb::object policy;
};

// The policies of a plugin's list, when the records can run every one of them as the objects would.
class Plan {
public:
    /// The plan for `strategies` on `circuit`: every policy an exact, untouched built-in one whose scope enters
    /// without Python code. Runs no Python code.
    static std::optional<Plan> make(nb::handle strategies, nb::handle circuit) {
        Plan plan(strategies);
        if (!plan.read() || !plan.scopes_enter_plainly(circuit)) return std::nullopt;
        return plan;
    }

    /// Whether the list still holds the very policies planned, and each of them and its classes are untouched.
    bool still_holds() const {
        Plan now(strategies_);
        if (!now.read() || now.policies_.size() != policies_.size()) return false;
        return std::equal(policies_.begin(), policies_.end(), now.policies_.begin(),
                          [](const Planned& a, const Planned& b) { return a.policy.is(b.policy); });
    }

    /// The options of every policy, read now: nothing when one of them is not plain.
    std::optional<std::vector<PassOptions>> options() const {
        std::vector<PassOptions> read;
        read.reserve(policies_.size());
        for (const Planned& step : policies_) {
            std::optional<PassOptions> options = step.steps->options(step.policy);
            if (!options) return std::nullopt;
            read.push_back(std::move(*options));
        }
        return read;
    }

    /// Whether any policy asks for gates in the form `requires_form` names.
    bool asks(bool PolicySteps::*requires_form) const {
        return std::any_of(policies_.begin(), policies_.end(),
                           [requires_form](const Planned& p) { return p.steps->*requires_form; });
    }

    const std::vector<Planned>& policies() const { return policies_; }

private:
    explicit Plan(nb::handle strategies) : strategies_(nb::borrow(strategies)) {}

    bool read() {
        if (!PyList_CheckExact(strategies_.ptr())) return false;
        // Each policy held before anything is asked of it.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(strategies_.ptr()); ++i) {
            const nb::object policy = nb::borrow(PyList_GET_ITEM(strategies_.ptr(), i));
            const PolicySteps* steps = steps_for(Py_TYPE(policy.ptr()));
            if (!steps || !is_untouched(policy) || !steps->helpers_untouched()) return false;
            policies_.push_back({steps, policy});
        }
        return true;
    }

    bool scopes_enter_plainly(nb::handle circuit) const {
        return std::all_of(policies_.begin(), policies_.end(), [circuit](const Planned& step) {
            return step.steps->scope_enters_plainly(step.policy, circuit);
        });
    }

    nb::object strategies_;
    std::vector<Planned> policies_;
};

// --- The per-circuit scopes, entered in list order and left newest first on every path ------------------------

class Scopes {
public:
    Scopes() = default;
    ~Scopes() { leave(); }
    Scopes(const Scopes&) = delete;
    Scopes& operator=(const Scopes&) = delete;

    /// Enters the scope of every policy of `plan` for `circuit`; the ones entered before a failure are left.
    void enter(const Plan& plan, nb::handle circuit) {
        for (const Planned& step : plan.policies()) {
            nb::object scope = step.steps->scope(step.policy, circuit);
            if (!scope.is_valid()) continue;  // a scope that does nothing
            cpp_part<QubitSetScope>(scope).enter();
            entered_.push_back(std::move(scope));
        }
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

// Every pass of `plan` over `chunk`, in list order, each with its options.
std::vector<GateRecord> apply_passes(const Plan& plan, const std::vector<PassOptions>& options,
                                     std::vector<GateRecord> chunk) {
    try {
        for (std::size_t i = 0; i < options.size(); ++i) {
            chunk = plan.policies()[i].steps->apply(options[i], std::move(chunk));
        }
        return chunk;
    } catch (const kernels::RecordError& error) {
        raise_record_error(error);
    }
}

}  // namespace

std::variant<nb::object, HandOver> compile_on_records(nb::handle plugin_class, nb::handle self, nb::handle circuit) {
    if (!path_untouched(plugin_class, self, circuit)) return HandOver{};
    static nb::handle strategies_name = interned("strategies");
    const nb::object strategies = nb::borrow(self).attr(strategies_name);
    const std::optional<Plan> plan = Plan::make(strategies, circuit);
    if (!plan) return HandOver{};

    // Entered before the circuit is read, as the walker enters them, so that a conversion sees the values in force.
    Scopes scopes;
    scopes.enter(*plan, circuit);
    std::optional<std::vector<PassOptions>> options = plan->options();
    if (!options) return HandOver{};
    const bool with_diag = plan->asks(&PolicySteps::requires_diag), with_ctrl = plan->asks(&PolicySteps::requires_ctrl);
    std::optional<CircuitRecords> records = CircuitRecords::read(circuit, with_diag, with_ctrl);
    if (!records) return HandOver{};
    ++path_counts().records;

    if (records->converts_plainly()) {
        // Conversions run only host code: what was decided and read stands (a change that another thread makes
        // meanwhile has no defined moment, and counts as made after the compile).
        if (!records->convert()) return HandOver{records->conversions()};
    } else {
        // Python code of the input runs in the conversions, and may change whatever was decided: it is decided again
        // after each one, and where it no longer holds, the objects' walker, made now as the objects' path makes it
        // before any conversion, goes on from there.
        const nb::object walker = make_instance<SinglePassWalker>(nb::borrow(circuit), strategies);
        const auto still_holds = [&] {
            if (!path_untouched(plugin_class, self, circuit) || !plan->still_holds()) return false;
            options = plan->options();
            return options.has_value();
        };
        if (std::optional<CircuitRecords::Unfinished> stop = records->read_converting(still_holds)) {
            walk_on_objects(walker, *records, std::move(*stop));
            scopes.leave();
            return walker.attr("get_circuit")();
        }
    }
    std::vector<GateRecord> merged = apply_passes(*plan, *options, std::move(records->gates));
    scopes.leave();
    return records->write(merged);
}

}  // namespace meldix
