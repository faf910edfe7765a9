#pragma once
// The linear policy: runs of consecutive gates, each run fed into one new bundler until the bundler refuses a
// gate, and a run of two gates or more replaced by its bundler. Gates are never reordered and a merged gate
// is never extended later.

#include <nanobind/nanobind.h>

#include "meldix/construction.h"
#include "meldix/export.h"
#include "meldix/kernels/conditions.h"
#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/strategy.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class LinearPolicy : public Policy {
public:
    explicit LinearPolicy(Blank) : qbit_limit(nb::none()) {}

    /// Stores `qbit_limit`.
    void build(const Construction& steps, nb::object qbit_limit);

    // What the class declares of itself, for its own loop and for the records path (records/compile_on_records.cc).
    /// The loop `apply` runs.
    static constexpr kernels::PolicyPass kPass = kernels::PolicyPass::kLinearRuns;
    /// Each run's grouper.
    using Grouper = BasicBundler;
    /// The option bounding every run's grouper.
    static const Field<LinearPolicy>& limit_option();

    /// The limit of every bundler the policy creates; default 4, stored as given, read when each run starts.
    nb::object qbit_limit;

    /// `apply(circuit)`: rewrites the chunk in place. `self` is this policy's Python instance.
    void apply(nb::handle self, nb::handle circuit);

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<LinearPolicy, 1>& fields();
};

namespace linear_fields {
inline const Field<LinearPolicy> qbit_limit{"qbit_limit", &LinearPolicy::qbit_limit};
inline const FieldList<LinearPolicy, 1> all{&qbit_limit};
}  // namespace linear_fields
inline const FieldList<LinearPolicy, 1>& LinearPolicy::fields() { return linear_fields::all; }
inline const Field<LinearPolicy>& LinearPolicy::limit_option() { return linear_fields::qbit_limit; }

}  // namespace MELDIX_EXPORT meldix
