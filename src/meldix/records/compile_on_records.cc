#include "meldix/records/compile_on_records.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "meldix/arrays.h"
#include "meldix/circuit_builder.h"
#include "meldix/crawlers/single_pass_walker.h"
#include "meldix/gate.h"
#include "meldix/gate_builder.h"
#include "meldix/host.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/records/circuit_records.h"
#include "meldix/records/hand_over.h"
#include "meldix/records/path_counts.h"
#include "meldix/records/record_policy.h"
#include "meldix/strategies/qubit_set_option.h"
#include "meldix/strategies/strategy.h"

namespace meldix {

namespace {

using kernels::GateRecord;

bool class_untouched(nb::handle cls) { return cls.is_valid() && is_class_untouched(cls); }

// The steps of the built-in policy class `type` is, if the records can run it (record_policy.h: registered).
const PolicySteps* steps_for(PyTypeObject* type) {
    for (const PolicySteps& steps : record_policies()) {
        if (steps.type.ptr() == reinterpret_cast<PyObject*>(type)) return &steps;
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
