#include "meldix/strategies/linear_policy.h"

#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/chunk.h"

namespace meldix {

void LinearPolicy::apply(nb::handle self, nb::handle circuit) {
    static nb::handle limit_name = interned("qbit_limit");
    const nb::object policy = nb::borrow(self);
    edit_chunk(circuit, [&](auto& chunk) {
        Py_ssize_t total = chunk.size();
        // A run never starts at the last gate: alone, it could only be left as it is.
        for (Py_ssize_t start = 0; start < total - 1; ++start) {
            const nb::object bundler = make_instance<BasicBundler>(field_or_attribute(policy, limit_name, qbit_limit));
            Py_ssize_t end = start;
            for (; end < total; ++end) {
                // Read afresh at each test: Python code run since the gate ended the previous run (a limit
                // property, a replaced grouper) may have changed it.
                ChunkGate gate(chunk.get(end));
                if (!grouper_can_group(bundler, gate)) break;
                grouper_group(bundler, gate, true);
            }
            // A run of one gate leaves the gate itself; an empty run leaves a gate wider than the limit.
            if (end - start > 1) {
                chunk.replace(start, bundler);
                chunk.remove(start + 1, end);
                total -= end - start - 1;
            }
        }
    });
}

int LinearPolicy::traverse(visitproc visit, void* arg) const {
    Py_VISIT(qbit_limit.ptr());
    return 0;
}

void LinearPolicy::clear() { qbit_limit = nb::none(); }

}  // namespace meldix
