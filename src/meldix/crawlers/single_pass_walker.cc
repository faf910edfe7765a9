#include "meldix/crawlers/single_pass_walker.h"

namespace meldix {

namespace {
PyObject* ops_iterate = nullptr;  // lives as long as the interpreter
}

void set_ops_iterate(nb::handle function) { ops_iterate = nb::handle(function).inc_ref().ptr(); }

nb::object SinglePassWalker::step() {
    if (step_done) return {};
    nb::list chunk;
    for (nb::handle op : nb::handle(ops_iterate)(circuit)) chunk.append(create_gate(op));
    new_circuit = chunk;
    step_done = true;
    return chunk;
}

}  // namespace meldix
