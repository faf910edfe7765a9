#include "meldix/strategies/neighbour_policy.h"

#include "meldix/kernels/neighbour_scan.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/adjacent_grouper.h"
#include "meldix/strategies/chunk.h"
#include "meldix/strategies/chunk_ops.h"

namespace meldix {

namespace {

// The scan's operations on a chunk, for any object with the grouper operations: the open-qubit test goes
// through `has_remaining_fusing_qbits`, or its Python replacement.
template <class Chunk>
class ScanChunkOps : public ChunkOps<Chunk> {
public:
    using ChunkOps<Chunk>::ChunkOps;

    bool has_remaining(nb::handle grouper) const { return adjacent_grouper_has_remaining_fusing_qbits(grouper); }
};

// The pass's operations on a chunk: seeds of the policy's `nbqbits_target` grow AdjacentGroupers.
template <class Chunk>
class NeighbourChunkOps : public ScanChunkOps<Chunk> {
public:
    NeighbourChunkOps(Chunk& chunk, nb::handle self, NeighbourPolicy& policy)
        : ScanChunkOps<Chunk>(chunk), self_(self), policy_(policy) {}

    // The gate's qubits are read here and again by the grouper it seeds (Python code run in between may change
    // them), and the target at every gate.
    bool is_seed(ChunkGate& gate) const {
        const std::size_t width = gate_qubits(gate.gate).size();
        return !compare_count(width, NeighbourPolicy::target_option().get(self_, policy_), Py_NE);
    }
    /// `AdjacentGrouper(seed)`, as the module binds it now.
    nb::object new_grouper(ChunkGate& seed) const {
        const ModuleName& grouper_class = module_globals::neighbour_policy::AdjacentGrouper;
        if (grouper_class.constructs_natively()) return make_adjacent_grouper(seed.gate);
        return grouper_class.get()(seed.gate);
    }
    /// `meldix_pass(circuit, seed, grouper, forward=False)` for the backward scan, `meldix_pass(circuit, seed,
    /// grouper)` for the forward one, as the module binds it now. A replacement is handed the chunk itself, with
    /// the edits made so far written into it.
    void scan(nb::object& grouper, std::int64_t seed, bool forward, std::vector<std::int64_t>& absorbed) {
        const ModuleName& pass = module_globals::neighbour_policy::meldix_pass;
        if (pass.untouched()) {
            kernels::neighbour_scan(*this, grouper, seed, forward, absorbed);
            return;
        }
        this->chunk_.commit();
        const nb::object chunk = nb::borrow(this->chunk_.object()), position = nb::int_(seed);
        const nb::object scanned = forward ? pass.get()(chunk, position, grouper)
                                           : pass.get()(chunk, position, grouper, nb::arg("forward") = false);
        for (std::int64_t position : int64_values(scanned)) absorbed.push_back(position);
    }
    void reset(nb::handle grouper) const { adjacent_grouper_reset_remaining_fusing_qbits(grouper); }
    /// A sequence sees `del chunk[position]`.
    void remove(std::int64_t position) const { this->chunk_.remove(position); }

private:
    nb::handle self_;
    NeighbourPolicy& policy_;
};

}  // namespace

std::vector<std::int64_t> meldix_pass(nb::handle circuit, nb::handle main_gate_index, nb::handle fused_gate,
                                      bool forward) {
    // A position beyond 64 bits lies outside any list, as far as the clamped one does.
    const std::int64_t seed = clamped_int64(main_gate_index);
    SequenceChunk chunk(circuit);
    ScanChunkOps<SequenceChunk> ops(chunk);
    nb::object grouper = nb::borrow(fused_gate);
    std::vector<std::int64_t> absorbed;
    kernels::neighbour_scan(ops, grouper, seed, forward, absorbed);
    return absorbed;
}

void NeighbourPolicy::build(const Construction& steps, nb::object target, nb::object qbit_limit) {
    steps.set(neighbour_fields::nbqbits_target, *this, target);
    if (!assertions_enabled()) return;
    const int within = PyObject_RichCompareBool(target.ptr(), qbit_limit.ptr(), Py_LE);
    if (within < 0) throw nb::python_error();
    if (!within) raise_assertion();
}

void NeighbourPolicy::apply(nb::handle self, nb::handle circuit) {
    const nb::object policy = nb::borrow(self);
    edit_chunk(circuit, [&](auto& chunk) {
        NeighbourChunkOps ops(chunk, policy, *this);
        kernels::neighbour_pass(ops);
    });
}

int NeighbourPolicy::for_each_field(const FieldVisitor& visit) {
    return visit_fields(neighbour_fields::all, *this, visit);
}
static_assert(adds_exactly<NeighbourPolicy, Policy>(neighbour_fields::all));

}  // namespace meldix
