#include "meldix/strategies/neighbour_policy.h"

#include <algorithm>
#include <functional>

#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/adjacent_grouper.h"
#include "meldix/strategies/chunk.h"

namespace meldix {

namespace {

// One scan from the seed at `seed` (never examined itself), appending the absorbed positions to `absorbed`.
// The chunk's length is read at every step: Python code run by the grouper may change a live sequence.
template <class Chunk>
void scan(Chunk& chunk, std::int64_t seed, nb::handle grouper, bool forward, std::vector<std::int64_t>& absorbed) {
    const std::int64_t step = forward ? 1 : -1;
    std::int64_t position = 0;
    if (__builtin_add_overflow(seed, step, &position)) {
        // Past the end (whose length is still asked, as for any position beyond it) or before the start.
        if (forward) (void)chunk.size();
        return;
    }
    while (position >= 0 && position < chunk.size() && adjacent_grouper_has_remaining_fusing_qbits(grouper)) {
        ChunkGate other(chunk.get(position));
        if (grouper_can_group(grouper, other)) {
            grouper_group(grouper, other, forward);
            absorbed.push_back(position);
        }
        position += step;
    }
}

}  // namespace

std::vector<std::int64_t> meldix_pass(nb::handle circuit, nb::handle main_gate_index, nb::handle fused_gate,
                                      bool forward) {
    // A position beyond 64 bits lies outside any list, as far as the clamped one does.
    const std::int64_t seed = clamped_int64(main_gate_index);
    SequenceChunk chunk(circuit);
    std::vector<std::int64_t> absorbed;
    scan(chunk, seed, nb::borrow(fused_gate), forward, absorbed);
    return absorbed;
}

NeighbourPolicy::NeighbourPolicy(nb::object target, nb::handle qbit_limit) : nbqbits_target(std::move(target)) {
    if (!assertions_enabled()) return;
    const int within = PyObject_RichCompareBool(nbqbits_target.ptr(), qbit_limit.ptr(), Py_LE);
    if (within < 0) throw nb::python_error();
    if (!within) raise_assertion();
}

void NeighbourPolicy::apply(nb::handle self, nb::handle circuit) {
    const nb::object policy = nb::borrow(self);
    edit_chunk(circuit, [&](auto& chunk) {
        Py_ssize_t total = chunk.size();
        std::vector<std::int64_t> absorbed;
        for (Py_ssize_t index = 0; index < total; ++index) {
            const nb::object seed = chunk.get(index);
            const std::size_t width = gate_qubits(seed).size();
            if (compare_count(width, neighbour_fields::nbqbits_target.get(policy, *this), Py_NE)) continue;
            const nb::object grouper = make_adjacent_grouper(seed);
            absorbed.clear();
            scan(chunk, index, grouper, false, absorbed);
            // The forward scan starts from all the seed's qubits again, whatever the backward one closed.
            adjacent_grouper_reset_remaining_fusing_qbits(grouper);
            scan(chunk, index, grouper, true, absorbed);
            if (absorbed.empty()) continue;

            chunk.replace(index, grouper);
            // Highest first, so that every position still to be removed stays valid.
            std::sort(absorbed.begin(), absorbed.end(), std::greater<>());
            for (std::int64_t position : absorbed) chunk.remove(position);
            total -= static_cast<Py_ssize_t>(absorbed.size());
            // The grouper's own position: the seed's, less the gates taken before it.
            index -= std::count_if(absorbed.begin(), absorbed.end(), [&](std::int64_t p) { return p < index; });
        }
    });
}

int NeighbourPolicy::for_each_field(const FieldVisitor& visit) {
    return visit_fields(neighbour_fields::all, *this, visit);
}
static_assert(adds_exactly<NeighbourPolicy, Policy>(neighbour_fields::all));

}  // namespace meldix
