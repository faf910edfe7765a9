/*
 * Builds the fenced greedy policy and its partial bundler. Each `build` first runs its base's
 * steps, either through the C++ build or through the given initialiser called with the keyword
 * arguments the base takes, and only then sets its own fields. The bundler refuses a gate on a
 * blacklisted qubit before it asks its base rule. The policy filters gates and candidate owners
 * against the qubit set in force, then lets the greedy ordering run. Field visits go through the
 * base's fields first and stop at the first non-zero result.
 */
#include "meldix/strategies/fenced_greedy_policy.h"

#include "meldix/kernels/conditions.h"
#include "meldix/module_names.h"
#include "meldix/python.h"
#include "meldix/strategies/gate_view.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

namespace {

// A falsy value such as None or an empty list gives a fresh list, so an empty list passed in is
// never shared. A non-empty value is kept as the same Python object.
nb::object given_or_new_list(nb::object value) { return truthy(value) ? value : nb::list(); }

}  // namespace

void PartialBasicBundler::build(const Construction& steps, nb::object qbit_limit, nb::object given) {
    // The base's initialiser receives only `qbit_limit`, and the blacklist is set after the base's
    // steps have run.
    steps.base<PartialBasicBundler>([&] { BasicBundler::build(steps, qbit_limit); },
                   [&](nb::handle init) { init(steps.self(), nb::arg("qbit_limit") = qbit_limit); });
    steps.set(partial_bundler_fields::blacklist, *this, given_or_new_list(std::move(given)));
}

bool PartialBasicBundler::admits(nb::handle self, nb::handle gate) {
    // The gate's qubits, then the blacklist, as a loop over `gate.qbits` testing each against it reads them.
    return Admission::admits(GateObjectView(gate), GroupObjectView(self, *this),
                             ListedWhenAsked(self, *this, partial_bundler_fields::blacklist),
                             [&] { return admits_as_bundler(self, gate); });
}

// A non-zero result from the base's visit is returned at once, and this class's own field is not
// visited then.
int PartialBasicBundler::for_each_field(const FieldVisitor& visit) {
    if (const int result = BasicBundler::for_each_field(visit)) return result;
    return visit_fields(partial_bundler_fields::all, *this, visit);
}
// Compile-time check that `partial_bundler_fields::all` names exactly the members this class adds
// to BasicBundler.
static_assert(adds_exactly<PartialBasicBundler, BasicBundler>(partial_bundler_fields::all));

void FencedGreedyPolicy::build(const Construction& steps, nb::object qbit_limit, nb::object priority,
                               nb::object blacklist_option) {
    steps.base<FencedGreedyPolicy>(
        [&] { GreedyPolicy::build(steps, qbit_limit, priority); },
        [&](nb::handle init) { init(steps.self(), nb::arg("qbit_limit") = qbit_limit, nb::arg("priority") = priority); });
    // Both fields are reset before the option is examined. An empty or otherwise falsy option that
    // is not a slice therefore leaves `blacklist` a new empty list and `_blacklist_slice` None.
    steps.set(fenced_fields::blacklist, *this, nb::list());
    steps.set(fenced_fields::blacklist_slice, *this, nb::none());
    // A slice always counts as given; any other value only when it is non-empty.
    if (is_slice(blacklist_option)) {
        steps.set(fenced_fields::blacklist_slice, *this, std::move(blacklist_option));
    } else if (truthy(blacklist_option)) {
        steps.set(fenced_fields::blacklist, *this, std::move(blacklist_option));
    }
}

nb::object FencedGreedyPolicy::grouper_init(nb::handle self) {
    // While the module's `PartialBasicBundler` name still constructs natively, the C++ grouper is
    // made directly. Otherwise whatever that name is bound to is called with the keywords
    // `qbit_limit` and `blacklist`.
    const ModuleName& bundler = module_globals::fenced_greedy_policy::PartialBasicBundler;
    nb::object limit = limit_option().get(self, *this);
    // The qubit set in force is read at the moment the grouper opens, and the grouper is given
    // that same object.
    nb::object blacklist = qubit_set().in_force->get(self, *this);
    if (bundler.constructs_natively()) return make_instance<Grouper>(std::move(limit), std::move(blacklist));
    return bundler.get()(nb::arg("qbit_limit") = limit, nb::arg("blacklist") = blacklist);
}

bool FencedGreedyPolicy::can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits) {
    // The qubit set is read when the rule first asks about it, after the gate's fields it asks about before.
    return Rules::takes_part(GateObjectView(gate, qubits),
                                          ListedWhenAsked(self, *this, *qubit_set().in_force));
}

void FencedGreedyPolicy::order_candidates(nb::handle self, std::vector<Candidate>& candidates, nb::handle gate,
                                          const QubitList& gate_qubits) {
    // Candidates on a blacklisted qubit are removed before the greedy sort, and the blacklist is
    // read once for the whole call. For example, with blacklist [2], candidates on [0,1] and [2,3]
    // leave only the first to be ordered.
    Rules::keep_candidates(candidates, GateObjectView(gate, gate_qubits.qubits), entry_view,
                           HeldListed(qubit_set().in_force->get(self, *this)));
    GreedyPolicy::order_candidates(self, candidates, gate, gate_qubits);
}

nb::object FencedGreedyPolicy::owners_through_base(nb::handle self, nb::handle circuit, nb::handle owner_indices,
                                                   nb::handle gate) {
    const nb::object held = nb::borrow(circuit);
    nb::list kept;
    // Indices keep their order, and each one names an entry looked up in the circuit by Python
    // indexing.
    for (std::int64_t index : int64_values(owner_indices)) {
        const nb::object entry = held[nb::int_(index)];
        // The blacklist read afresh for each entry, as a Python filter reads it.
        if (!any_listed(gate_qubits(entry).qubits, qubit_set().in_force->get(self))) kept.append(index);
    }
    // The interned name is created on the first call and reused afterwards.
    static nb::handle name = interned("_get_owners_to_merge");
    // The method is taken from the GreedyPolicy type rather than from `self`, so an override on
    // the instance is not entered again. The caller's `owner_indices` list is left unchanged, and
    // only the new `kept` list is passed on.
    return nb::type<GreedyPolicy>().attr(name)(self, held, kept, gate);
}

int FencedGreedyPolicy::for_each_field(const FieldVisitor& visit) {
    // As in the bundler, the base's non-zero result ends the visit before `blacklist` and
    // `_blacklist_slice` are reached.
    if (const int result = GreedyPolicy::for_each_field(visit)) return result;
    return visit_fields(fenced_fields::all, *this, visit);
}
static_assert(adds_exactly<FencedGreedyPolicy, GreedyPolicy>(fenced_fields::all));

}  // namespace meldix
