/*
 * Builds the one-step walker and takes its only step. build sets `_step_done` False after the
 * crawler's construction. step turns every operation that the module's current `ops_iterate`
 * yields for the circuit into a gate in a fresh list, which finish_step stores as the working list
 * before marking the step done.
 */
#include "meldix/crawlers/single_pass_walker.h"

#include "meldix/module_names.h"
#include "meldix/python.h"

namespace meldix {

void SinglePassWalker::build(const Construction& steps, nb::object circuit_given, nb::object strategies_given) {
    steps.base<SinglePassWalker>([&] { Crawler::build(steps, circuit_given, strategies_given); },
                   [&](nb::handle init) { init(steps.self(), circuit_given, strategies_given); });
    steps.set(single_pass_walker_fields::step_done, *this, nb::bool_(false));
}

nb::object SinglePassWalker::step(nb::handle self) {
    // Once the step is done, every later call ends the walk at once.
    if (truthy(single_pass_walker_fields::step_done.get(self, *this))) return {};
    const nb::object operations =
        module_globals::single_pass_walker::ops_iterate.current()(crawler_fields::circuit.get(self, *this));
    return finish_step(self, nb::list(), operations);
}

nb::object SinglePassWalker::finish_step(nb::handle self, nb::list chunk, nb::handle operations) {
    for (nb::handle op : operations) chunk.append(create_gate(self, op));
    crawler_fields::new_circuit.set(self, *this, chunk);
    // The step is marked done only after the list is stored, so a failed conversion leaves
    // `_step_done` False.
    single_pass_walker_fields::step_done.set(self, *this, nb::bool_(true));
    return crawler_fields::new_circuit.get(self, *this);
}

int SinglePassWalker::for_each_field(const FieldVisitor& visit) {
    if (const int result = Crawler::for_each_field(visit)) return result;
    return visit_fields(single_pass_walker_fields::all, *this, visit);
}
static_assert(adds_exactly<SinglePassWalker, Crawler>(single_pass_walker_fields::all));

}  // namespace meldix
