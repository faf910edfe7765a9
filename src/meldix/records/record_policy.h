#pragma once
// What the records path runs for a built-in policy class, all of it following from the class's own declarations
// (`kPass`, `Rules`, `Grouper` and its `Admission`, the options, `qubit_set()`, `kRequiresDiag`/`kRequiresCtrl`):
// which of its options it reads and how it checks them, the pass it runs on records, the scope it enters, the
// classes that must stay untouched. Each policy's binding registers its class (register_record_policy), so the
// records run every built-in policy without a list of them of their own.
//
// The records take a policy only when its options are plain values that its hooks would read without running Python
// code and without failing: an exact integer for a limit, a known priority name, a qubit set whose scope enters
// without a Python call. Any other option (a value Python compares, a priority outside the table, None where the
// hooks test membership) is left to the objects, which fail or succeed as the option makes them. Each option is read
// once, checked and kept as a native value (PassOptions), so that nothing Python code changes afterwards is used
// unchecked.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "meldix/export.h"
#include "meldix/kernels/conditions.h"
#include "meldix/kernels/gate_record.h"
#include "meldix/kernels/record_rules.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/qubit_set_option.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

// --- Plain options ---------------------------------------------------------------------------------------------

/// Whether `qbit_limit` or `nbqbits_target` is an exact integer or float, which Python compares with a count
/// without running any code.
bool plain_count(nb::handle value);

/// The largest count that is not above the limit `value` (a plain count): `count > value` exactly when
/// `count > limit_of(value)`, for every count; -1 when every count is above it.
std::int64_t limit_of(nb::handle value);

/// The count equal to the target `value` (a plain count), or -1 when no count equals it.
std::int64_t target_of(nb::handle value);

/// The priority an exact text names (kernels::priority_named), compared whole: a text with a NUL inside is no name,
/// and one without a UTF-8 form (a lone surrogate) is left to the objects, which report it.
std::optional<kernels::Priority> priority_in_text(nb::handle value, bool with_remote);

/// A qubit set in force as the records hold it: none for None; the qubits of an exact list of plain integers (whose
/// membership tests compare integers only); nothing for any other value.
std::optional<kernels::QubitSet> qubit_set_of(nb::handle value);

/// Whether a qubit-set scope enters without a Python call and without failing: None or a plain list in force (`value`,
/// a list being what the scope copies), and `slice`, if not None, a slice of exact integers with a step other than 0
/// resolved against an exact `nbqbits` of `circuit`.
bool scope_enters_plainly(nb::handle value, nb::handle slice, nb::handle circuit);

// --- The steps of a policy class -----------------------------------------------------------------------------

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
    kernels::GreedyOptions greedy;    ///< a greedy pass's options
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
            kernels::GreedyOptions& greedy = options.greedy;
            const std::optional<kernels::Priority> priority = priority_of<P>(policy);
            if (!priority) return std::nullopt;
            greedy.limit = options.count;
            greedy.priority = *priority;
            if constexpr (requires { P::qubit_set(); }) {
                std::optional<kernels::QubitSet> listed = qubit_set_of(P::qubit_set().in_force->get(policy));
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
std::vector<kernels::GateRecord> apply_to_records(const PassOptions& options, std::vector<kernels::GateRecord> chunk) {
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
bool policy_scope_enters_plainly(nb::handle policy, nb::handle circuit) {
    if constexpr (requires { P::qubit_set(); }) {
        return meldix::scope_enters_plainly(P::qubit_set().in_force->get(policy), P::qubit_set().slice->get(policy),
                                            circuit);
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
bool policy_helpers_untouched() {
    if (!is_class_untouched(nb::type<typename P::Grouper>())) return false;
    if constexpr (requires { typename P::Grouper::Scope; }) {
        return is_class_untouched(nb::type<typename P::Grouper::Scope>());
    }
    return true;
}

/// What the records do with a built-in policy class, all of it following from the class's own declarations.
struct PolicySteps {
    nb::handle type;  ///< the bound class
    bool (*helpers_untouched)();
    bool (*scope_enters_plainly)(nb::handle policy, nb::handle circuit);
    nb::object (*scope)(nb::handle policy, nb::handle circuit);
    std::optional<PassOptions> (*options)(nb::handle policy);
    std::vector<kernels::GateRecord> (*apply)(const PassOptions& options, std::vector<kernels::GateRecord> chunk);
    bool requires_diag, requires_ctrl;
};

/// The steps of the policy class P, bound already.
template <class P>
PolicySteps steps_of() {
    bool requires_diag = false, requires_ctrl = false;
    if constexpr (requires { P::kRequiresDiag; }) requires_diag = P::kRequiresDiag;
    if constexpr (requires { P::kRequiresCtrl; }) requires_ctrl = P::kRequiresCtrl;
    return {nb::type<P>(),  policy_helpers_untouched<P>, policy_scope_enters_plainly<P>, scope_of<P>, options_of<P>,
            apply_to_records<P>, requires_diag, requires_ctrl};
}

/// Adds `steps` to the classes the records run; a binding calls it once its class is bound.
void add_record_policy(const PolicySteps& steps);

/// A policy class the records can run: it names its pass and, for a greedy pass, its merge rule and its grouper.
template <class P>
concept RunsOnRecords = requires { P::kPass; } && (P::kPass != kernels::PolicyPass::kGreedyMerge ||
                                                   requires { typename P::Rules; typename P::Grouper; });

/// Lets the records run the bound policy class P.
template <RunsOnRecords P>
void register_record_policy() {
    add_record_policy(steps_of<P>());
}

/// Every class the records run, in the order registered.
std::span<const PolicySteps> record_policies();


}  // namespace MELDIX_EXPORT meldix
