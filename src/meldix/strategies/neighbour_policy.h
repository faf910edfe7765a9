#pragma once
// The neighbour policy: every gate on exactly `nbqbits_target` qubits seeds an AdjacentGrouper, which scans
// backward, then forward, for gates that act only on the seed's open qubits, and takes the seed's place when
// it absorbed any.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

#include "meldix/construction.h"
#include "meldix/export.h"
#include "meldix/kernels/conditions.h"
#include "meldix/strategies/adjacent_grouper.h"
#include "meldix/strategies/strategy.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// `meldix_pass(circuit, main_gate_index, fused_gate, forward)`: one scan outward from the seed's position,
/// growing `fused_gate`; the positions it absorbed, in scan order. `circuit` is only read; any integer is a
/// valid `main_gate_index`.
std::vector<std::int64_t> meldix_pass(nb::handle circuit, nb::handle main_gate_index, nb::handle fused_gate,
                                      bool forward);

class NeighbourPolicy : public Policy {
public:
    explicit NeighbourPolicy(Blank) : nbqbits_target(nb::none()) {}

    // What the class declares of itself, for its own loop and for the records path (records/compile_on_records.cc).
    /// The loop `apply` runs.
    static constexpr kernels::PolicyPass kPass = kernels::PolicyPass::kNeighbourPass;
    /// Each seed's grouper.
    using Grouper = AdjacentGrouper;
    /// The option naming the width of a seed.
    static const Field<NeighbourPolicy>& target_option();

    /// Stores `nbqbits_target`. `qbit_limit` serves one check and is not kept: while assertions run, an
    /// AssertionError (without a message) unless the `nbqbits_target` given is at most `qbit_limit`.
    void build(const Construction& steps, nb::object nbqbits_target, nb::object qbit_limit);

    /// The exact qubit count, controls included, of a seed; default 2. Read at every gate the pass examines.
    nb::object nbqbits_target;

    /// `apply(circuit)`: rewrites the chunk in place. `self` is this policy's Python instance.
    void apply(nb::handle self, nb::handle circuit);

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<NeighbourPolicy, 1>& fields();
};

namespace neighbour_fields {
inline const Field<NeighbourPolicy> nbqbits_target{"nbqbits_target", &NeighbourPolicy::nbqbits_target};
inline const FieldList<NeighbourPolicy, 1> all{&nbqbits_target};
}  // namespace neighbour_fields
inline const FieldList<NeighbourPolicy, 1>& NeighbourPolicy::fields() { return neighbour_fields::all; }
inline const Field<NeighbourPolicy>& NeighbourPolicy::target_option() { return neighbour_fields::nbqbits_target; }

}  // namespace MELDIX_EXPORT meldix
