#include "meldix/crawlers/single_pass_walker.h"

#include "meldix/host.h"

namespace meldix {

nb::object SinglePassWalker::step() {
    if (step_done) return {};
    nb::list chunk;
    const nb::object source = circuit;
    for (nb::handle op : host().ops_iterate(source)) chunk.append(create_gate(op));
    new_circuit = chunk;
    step_done = true;
    return chunk;
}

}  // namespace meldix
