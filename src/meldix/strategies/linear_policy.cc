#include "meldix/strategies/linear_policy.h"

#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/chunk.h"

namespace meldix {

void LinearPolicy::apply(nb::handle self, nb::handle circuit) {
    const nb::object policy = nb::borrow(self);
    edit_chunk(circuit, [&](auto& chunk) {
        Py_ssize_t total = chunk.size();
        // A run never starts at the last gate: alone, it could only be left as it is.
        for (Py_ssize_t start = 0; start < total - 1; ++start) {
            const nb::object bundler = make_instance<BasicBundler>(linear_fields::qbit_limit.get(policy, *this));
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

int LinearPolicy::for_each_field(const FieldVisitor& visit) { return visit_fields(linear_fields::all, *this, visit); }
static_assert(adds_exactly<LinearPolicy, Policy>(linear_fields::all));

}  // namespace meldix
