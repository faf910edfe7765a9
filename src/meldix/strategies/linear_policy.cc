#include "meldix/strategies/linear_policy.h"

#include <cstdint>

#include "meldix/kernels/linear_runs.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/python.h"
#include "meldix/strategies/basic_bundler.h"
#include "meldix/strategies/chunk.h"
#include "meldix/strategies/chunk_ops.h"

namespace meldix {

namespace {

// The linear loop's operations on a chunk: each run's grouper is a new BasicBundler whose limit is the policy's
// `qbit_limit`, read when the run starts (a property or a replaced attribute may answer differently each time).
template <class Chunk>
class LinearChunkOps : public ChunkOps<Chunk> {
public:
    LinearChunkOps(Chunk& chunk, nb::handle self, LinearPolicy& policy)
        : ChunkOps<Chunk>(chunk), self_(self), policy_(policy) {}

    nb::object new_grouper() const {
        const ModuleName& bundler = module_globals::linear_policy::BasicBundler;
        nb::object limit = LinearPolicy::limit_option().get(self_, policy_);
        if (bundler.constructs_natively()) return make_instance<LinearPolicy::Grouper>(std::move(limit));
        return bundler.get()(nb::arg("qbit_limit") = limit);
    }
    /// One removal of the whole range: a sequence sees `del chunk[first:last]`.
    void remove(std::int64_t first, std::int64_t last) const { this->chunk_.remove(first, last); }

private:
    nb::handle self_;
    LinearPolicy& policy_;
};

}  // namespace

void LinearPolicy::build(const Construction& steps, nb::object limit) {
    steps.set(linear_fields::qbit_limit, *this, std::move(limit));
}

void LinearPolicy::apply(nb::handle self, nb::handle circuit) {
    const nb::object policy = nb::borrow(self);
    edit_chunk(circuit, [&](auto& chunk) {
        LinearChunkOps ops(chunk, policy, *this);
        kernels::linear_runs(ops);
    });
}

int LinearPolicy::for_each_field(const FieldVisitor& visit) { return visit_fields(linear_fields::all, *this, visit); }
static_assert(adds_exactly<LinearPolicy, Policy>(linear_fields::all));

}  // namespace meldix
