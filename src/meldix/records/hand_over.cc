/*
 * Continues a compile on Python gate objects from where the records stopped. walk_on_objects first
 * seeds the walker's gate builder cache with the records' conversions (take_conversions). It then
 * makes the walker's first step from the gates read so far, plus the unfinished operation's gate.
 * The walker's own steps then run over that step and the operations left.
 */
#include "meldix/records/hand_over.h"

#include "meldix/crawlers/single_pass_walker.h"
#include "meldix/gate_builder.h"
#include "meldix/python.h"
#include "meldix/records/path_counts.h"

namespace meldix {

void take_conversions(nb::handle walker, nb::handle conversions) {
    const auto exactly = [](nb::handle obj, nb::handle type) { return obj.type().is(type); };
    if (!exactly(walker, nb::type<SinglePassWalker>())) return;
    const nb::object builder = crawler_fields::gate_builder.get(walker);
    if (!exactly(builder, nb::type<GateBuilder>())) return;
    const nb::object cache = gate_builder_fields::matrices.get(builder);
    // Only an exact, still empty dict is filled, so nothing the builder cached itself is
    // overwritten; otherwise the builder converts again.
    if (!PyDict_CheckExact(cache.ptr()) || PyDict_GET_SIZE(cache.ptr()) != 0) return;
    // PyDict_Update returns -1 with a Python error set, rethrown here.
    if (PyDict_Update(cache.ptr(), conversions.ptr()) < 0) throw nb::python_error();
    ++path_counts().conversions_taken;
}

void walk_on_objects(nb::handle walker, const CircuitRecords& records, CircuitRecords::Unfinished stop) {
    ++path_counts().objects;
    take_conversions(walker, records.conversions());
    SinglePassWalker& walk = cpp_part<SinglePassWalker>(walker);
    // The walker's one step, as its `step` would have taken it: the gates made so far, then the rest.
    nb::list chunk;
    for (std::size_t gate = 0; gate < records.gates.size(); ++gate) chunk.append(records.gate_object(gate));
    // When every operation was read, an empty tuple stands for the rest, so finish_step meets no
    // further operations.
    nb::object rest = stop.rest.is_valid() ? std::move(stop.rest) : nb::object(nb::tuple());
    if (stop.operation.is_valid()) {
        // A definition already converted must not run its conversion twice, so its gate is made
        // from the kept results; otherwise create_gate converts as the objects alone would.
        chunk.append(stop.converted ? GateBuilder::make_gate(stop.operation, std::move(stop.data),
                                                             std::move(stop.names), stop.diagonal,
                                                             nb::borrow<nb::list>(int_list(stop.ctrls)))
                                    : walk.create_gate(walker, stop.operation));
    }
    nb::object first = walk.finish_step(walker, std::move(chunk), rest);
    // The crawl iterates the walker itself: nothing replaced its `__iter__` before the records began.
    walk.apply_steps(walker, walker, std::move(first));
}

}  // namespace meldix
