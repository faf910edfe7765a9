#include "meldix/crawlers/growing_walker.h"

namespace meldix {

nb::object GrowingWalker::step() {
    // The length is read anew every step: a policy may have changed the circuit meanwhile.
    nb::object source = circuit;
    if (current_index >= static_cast<std::int64_t>(nb::len(source))) return {};
    nb::object op = source[nb::int_(current_index)];
    nb::object gate = create_gate(op);
    nb::object chunk = new_circuit;
    if (PyList_CheckExact(chunk.ptr())) {
        if (PyList_Append(chunk.ptr(), gate.ptr()) < 0) throw nb::python_error();
    } else {
        chunk.attr("append")(gate);
    }
    ++current_index;
    return chunk;
}

}  // namespace meldix
