#pragma once
// The operations of the kernels' merging loops (kernels/sequence_ops.h) on a chunk of Python gates: every read
// and edit goes through the chunk (ListChunk or SequenceChunk), and every grouper operation through the
// grouper's Python-visible methods, so that a Python replacement is called exactly where a Python loop would
// call it. Each policy adds its own operations in its .cc file.

#include <nanobind/nanobind.h>

#include <cstdint>

#include "meldix/export.h"
#include "meldix/strategies/chunk.h"
#include "meldix/strategies/grouper.h"

namespace MELDIX_EXPORT meldix {

/// The operations every loop needs, on `Chunk`. A grouper is a Python object; a gate is a ChunkGate, whose fields
/// the grouper reads itself.
template <class Chunk>
class ChunkOps {
public:
    using Gate = ChunkGate;
    using Grouper = nb::object;

    explicit ChunkOps(Chunk& chunk) : chunk_(chunk) {}

    std::int64_t size() const { return chunk_.size(); }
    ChunkGate gate(std::int64_t position) const { return ChunkGate(chunk_.get(position)); }
    /// `grouper.can_group(gate)`, or its Python replacement.
    bool can_group(nb::handle grouper, ChunkGate& gate) const { return grouper_can_group(grouper, gate.gate); }
    /// `grouper.group(gate, left)`, or its Python replacement.
    void group(nb::handle grouper, ChunkGate& gate, bool left) const { grouper_group(grouper, gate.gate, left); }
    /// The chunk gets its own reference; the loop keeps its own until its iteration ends.
    void replace(std::int64_t position, const nb::object& grouper) const { chunk_.replace(position, grouper); }

protected:
    Chunk& chunk_;
};

}  // namespace MELDIX_EXPORT meldix
