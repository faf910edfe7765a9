#pragma once
// The greedy merging algorithm shared by the greedy, fenced, phase and guarded policies.
//
// `apply` walks the chunk once and builds a working list of entries (gates left unmerged, and groups) with an
// ownership map from qubit to the entry that may still be extended on it. Each gate that takes part in merging
// is fused with a selection of the owners of its qubits into one group placed at the end of the working list;
// the chunk is rewritten from the working list only after its last gate, so a failure leaves it as it was. A
// chunk that Python code changed meanwhile is not rewritten: RuntimeError, and the chunk keeps that change.
//
// Subclasses supply three hooks: the grouper they open (`_grouper_init`), which gates and entries may take
// part at all (`_can_gate_be_merged`), and the order in which candidate owners are tried
// (`_get_owners_to_merge`). C++ subclasses implement them in their C++ form below; Python subclasses replace the
// Python methods. When the four list-handling operations (`_get_owners_to_merge`,
// `_get_owners_to_merge_until_limit`, `_fuse_gates` and the module's `_add_unfused_gate_to_circuit`) are all C++,
// `apply` keeps its working list in C++ with stable entry numbers (no renumbering, no Python call per gate beyond
// replaced hooks); otherwise it runs the same steps on a Python list and dict and calls those operations by name,
// as Python code would see them.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "meldix/construction.h"
#include "meldix/export.h"
#include "meldix/kernels/conditions.h"
#include "meldix/kernels/greedy_merge.h"
#include "meldix/python.h"
#include "meldix/strategies/gate_view.h"
#include "meldix/strategies/strategy.h"

namespace MELDIX_EXPORT meldix {

using kernels::EntryIndex;

/// Where a greedy policy of class Owner holds its priority, and whether "remote" is among its names.
template <class Owner>
struct PriorityOption {
    const Field<Owner>* field;
    bool with_remote;
};

/// An owner of the incoming gate's qubits, offered for merging: its index in the working list, the entry,
/// and the entry's qubits as read when it was gathered.
struct Candidate {
    EntryIndex index = 0;
    nb::object entry;
    kernels::QubitVector qubits;
};

/// A candidate's entry as a gate view for the merge rules, its qubits those read when it was gathered.
inline GateObjectView entry_view(const Candidate& candidate) { return GateObjectView(candidate.entry, candidate.qubits); }

class GreedyPolicyBase : public Policy {
public:
    explicit GreedyPolicyBase(Blank) : qbit_limit(nb::none()) {}

    /// Stores `qbit_limit`.
    void build(const Construction& steps, nb::object qbit_limit);

    // What a greedy policy class declares of itself, beside `kSortsCallersList`: what its hooks follow, and what
    // the records path (records/compile_on_records.cc) runs and reads for it. Each subclass adds `Grouper` (the
    // class `_grouper_init` opens), `Rules` (its merge rule: `_can_gate_be_merged` and the candidates it keeps) and its priority, as
    // `priority_option()` or a fixed `kPriority`; `qubit_set()` when it has a qubit-set option.

    /// The loop `apply` runs.
    static constexpr kernels::PolicyPass kPass = kernels::PolicyPass::kGreedyMerge;
    /// The option bounding every group and every gate that takes part.
    static const Field<GreedyPolicyBase>& limit_option();

    /// Default 4: the largest number of distinct qubits of a merged group, and the largest width of a gate
    /// that takes part in merging. Stored as given, read again at each use, never checked.
    nb::object qbit_limit;

    // The hooks in their C++ form. The base has none of its own: it is abstract in Python, so these are
    // reached only through subclasses that supply them.

    /// `_grouper_init()`: a new, empty grouper of the policy's kind.
    virtual nb::object grouper_init(nb::handle self);
    /// `_can_gate_be_merged(gate)`, `qubits` being `gate.qbits` as read by the caller.
    virtual bool can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits);
    /// `_get_owners_to_merge` without its final limit walk: puts the candidates in the order in which the walk
    /// tries them. A policy may drop candidates; it never adds any.
    virtual void order_candidates(nb::handle self, std::vector<Candidate>& candidates, nb::handle gate,
                                  const QubitList& gate_qubits);

    // The Python-facing operations, on Python objects: `circuit` is a working list, `ownership_map` a dict.

    /// `_get_owners_to_merge_until_limit(circuit, owner_indices, gate)`: walks `owner_indices` in order,
    /// passes over entries that `_can_gate_be_merged` refuses, adds each other entry's qubits outside the
    /// gate to a count that starts at the gate's width, and stops at the first entry that takes the count
    /// past `qbit_limit`. Returns a new list of the accepted indices; changes none of its arguments.
    nb::object get_owners_to_merge_until_limit(nb::handle self, nb::handle circuit, nb::handle owner_indices,
                                               nb::handle gate);
    /// `_fuse_gates(circuit, ownership_map, indices_to_merge, gate)`: removes the chosen entries from the
    /// working list in descending order, renumbering the map, and returns the group holding the gate (acting
    /// after) and those entries (acting before): the chosen entry with the lowest index, or a new grouper.
    /// RuntimeError "Trying to group a gate that cannot be grouped. This should not happen" when the group
    /// refuses one of them.
    nb::object fuse_gates(nb::handle self, nb::handle circuit, nb::handle ownership_map, nb::handle indices_to_merge,
                          nb::handle gate);
    /// Rewrites the chunk in place; see the file comment.
    void apply(nb::handle self, nb::handle chunk);

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<GreedyPolicyBase, 1>& fields();
};

namespace greedy_base_fields {
inline const Field<GreedyPolicyBase> qbit_limit{"qbit_limit", &GreedyPolicyBase::qbit_limit};
inline const FieldList<GreedyPolicyBase, 1> all{&qbit_limit};
}  // namespace greedy_base_fields
inline const FieldList<GreedyPolicyBase, 1>& GreedyPolicyBase::fields() { return greedy_base_fields::all; }
inline const Field<GreedyPolicyBase>& GreedyPolicyBase::limit_option() { return greedy_base_fields::qbit_limit; }

/// The module function `_add_unfused_gate_to_circuit(circuit, ownership_map, gate)`: appends the gate as an
/// entry of its own; every former owner of one of its qubits loses all of its ownership (its qubits inside
/// the gate pass to the gate), and the gate owns all of its qubits.
void add_unfused_gate_to_circuit(nb::handle circuit, nb::handle ownership_map, nb::handle gate);

/// How a C++ policy orders candidates: the C++ form of its `_get_owners_to_merge` without the limit walk.
using CandidateOrder = std::function<void(std::vector<Candidate>&, nb::handle, const QubitList&)>;

/// `_get_owners_to_merge(circuit, owner_indices, gate)` for a policy whose ordering is C++: reads the
/// candidates, orders them with `order`, then calls `_get_owners_to_merge_until_limit` through the policy
/// object with the caller's own list reordered in place (`in_place`) or with a new list, and returns its result.
nb::object get_owners_to_merge(nb::handle self, nb::handle circuit, nb::handle owner_indices, nb::handle gate,
                               bool in_place, const CandidateOrder& order);

}  // namespace MELDIX_EXPORT meldix
