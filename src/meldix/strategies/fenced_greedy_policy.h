#pragma once
// The greedy policy with a blacklist of qubits that are never merged: a gate on a blacklisted qubit stays
// unmerged in the working list, and no group ever holds a blacklisted qubit, so each such gate is a fence that
// no merge crosses. The blacklist is a qubit-set option (a list, or a slice resolved per circuit).

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/greedy_policy.h"
#include "meldix/strategies/qubit_set_option.h"

namespace MELDIX_EXPORT meldix {

/// `_PartialBasicBundler`: a BasicBundler that refuses any gate acting on a blacklisted qubit.
class PartialBasicBundler : public BasicBundler {
public:
    explicit PartialBasicBundler(Blank blank) : BasicBundler(blank), blacklist(nb::none()) {}

    /// The bundler's steps, then `blacklist`: the value given when it is non-empty, else a new empty list.
    void build(const Construction& steps, nb::object qbit_limit, nb::object blacklist);

    /// The given list itself when it is non-empty (shared, never copied), else a new empty list.
    nb::object blacklist;

    /// Gates on no blacklisted qubit, then the bundler's rule; the bundler's product.
    using Admission = kernels::Admission<kernels::GatesOffTheList, kernels::BundlerMerge>;

    /// False at the gate's first blacklisted qubit (controls included); otherwise the bundler's answer.
    bool admits(nb::handle self, nb::handle gate) override;

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<PartialBasicBundler, 1>& fields();
};

namespace partial_bundler_fields {
inline const Field<PartialBasicBundler> blacklist{"blacklist", &PartialBasicBundler::blacklist};
inline const FieldList<PartialBasicBundler, 1> all{&blacklist};
}  // namespace partial_bundler_fields
inline const FieldList<PartialBasicBundler, 1>& PartialBasicBundler::fields() { return partial_bundler_fields::all; }

class FencedGreedyPolicy : public GreedyPolicy {
public:
    using Base = GreedyPolicy;

    explicit FencedGreedyPolicy(Blank blank)
        : GreedyPolicy(blank), blacklist(nb::none()), blacklist_slice(nb::none()) {}

    /// The greedy policy's steps; `blacklist` a new empty list and `_blacklist_slice` None; then a slice given is
    /// stored in `_blacklist_slice`, and any other non-empty value in `blacklist`.
    void build(const Construction& steps, nb::object qbit_limit, nb::object priority, nb::object blacklist);

    /// `_get_owners_to_merge` orders a filtered copy: the caller's list stays as it was.
    static constexpr bool kSortsCallersList = false;
    /// `_grouper_init` opens a `_PartialBasicBundler`.
    using Grouper = PartialBasicBundler;
    /// Gates and entries on no blacklisted qubit take part, and candidates on one are dropped.
    using Rules = kernels::GatesOffTheList;

    /// The blacklisted qubits in force, read afresh at every use: the list given (itself, until the end of the
    /// first circuit, then the scope's copy), a new empty list when none, an empty or a slice was given, and
    /// inside a circuit's scope the list resolved from the slice.
    nb::object blacklist;
    /// `_blacklist_slice`: the slice given as the option, or None; never changed after construction.
    nb::object blacklist_slice;

    /// A new `_PartialBasicBundler` with the current `qbit_limit` and `blacklist`.
    nb::object grouper_init(nb::handle self) override;
    /// True when none of the gate's qubits is blacklisted (tested in order, stopping at the first).
    bool can_gate_be_merged(nb::handle self, nb::handle gate, std::span<const Qubit> qubits) override;
    /// The candidates holding no blacklisted qubit, in the greedy policy's order.
    void order_candidates(nb::handle self, std::vector<Candidate>& candidates, nb::handle gate,
                          const QubitList& gate_qubits) override;
    /// `_get_owners_to_merge(circuit, owner_indices, gate)` when Python code replaced the greedy policy's: a new list
    /// of the candidates holding no blacklisted qubit, handed to `GreedyPolicy._get_owners_to_merge` as found on
    /// the class, whose answer is returned.
    static nb::object owners_through_base(nb::handle self, nb::handle circuit, nb::handle owner_indices,
                                          nb::handle gate);

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<FencedGreedyPolicy, 2>& fields();
    /// The blacklist is a qubit-set option, resolved per circuit in `setup_for_circuit`.
    static QubitSetOption<FencedGreedyPolicy> qubit_set();
};

namespace fenced_fields {
inline const Field<FencedGreedyPolicy> blacklist{"blacklist", &FencedGreedyPolicy::blacklist};
inline const Field<FencedGreedyPolicy> blacklist_slice{"_blacklist_slice", &FencedGreedyPolicy::blacklist_slice};
inline const FieldList<FencedGreedyPolicy, 2> all{&blacklist, &blacklist_slice};
}  // namespace fenced_fields
inline const FieldList<FencedGreedyPolicy, 2>& FencedGreedyPolicy::fields() { return fenced_fields::all; }
inline QubitSetOption<FencedGreedyPolicy> FencedGreedyPolicy::qubit_set() {
    return {&fenced_fields::blacklist, &fenced_fields::blacklist_slice};
}

}  // namespace MELDIX_EXPORT meldix
