#include "meldix/crawlers/single_pass_walker.h"

#include "meldix/module_names.h"

namespace meldix {

nb::object SinglePassWalker::step() {
    if (step_done) return {};
    nb::list chunk;
    const nb::object source = circuit;
    const nb::object operations = module_globals::single_pass_walker::ops_iterate.current()(source);
    for (nb::handle op : operations) chunk.append(create_gate(op));
    new_circuit = chunk;
    step_done = true;
    return chunk;
}

}  // namespace meldix
