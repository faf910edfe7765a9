/*
 * Builds diagonal groupers and merges gates into them through their Python-visible fields. build
 * runs the bundler's construction, stores `remote_qbits` and marks the group diagonal. admits
 * passes the gate and group views, the remote-qubit condition and the bundler's rule to the shared
 * admission kernel. absorb adopts a first gate; for any later gate it multiplies the two diagonals
 * over the merged qubit list. for_each_field visits the bundler's fields before its own.
 */
#include "meldix/strategies/diagonal_grouper.h"

#include "meldix/arrays.h"
#include "meldix/kernels/conditions.h"
#include "meldix/kernels/diagonal.h"
#include "meldix/kernels/qubits.h"
#include "meldix/python.h"
#include "meldix/strategies/gate_view.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

void DiagonalGrouper::build(const Construction& steps, nb::object qbit_limit, nb::object remote) {
    steps.base<DiagonalGrouper>([&] { BasicBundler::build(steps, qbit_limit); },
                   [&](nb::handle init) { init(steps.self(), nb::arg("qbit_limit") = qbit_limit); });
    steps.set(diagonal_grouper_fields::remote_qbits, *this, std::move(remote));
    steps.set(gate_fields::is_diagonal, *this, nb::bool_(true));
}

bool DiagonalGrouper::admits(nb::handle self, nb::handle gate) {
    return Admission::admits(GateObjectView(gate), GroupObjectView(self, *this),
                             ListedWhenAsked(self, *this, diagonal_grouper_fields::remote_qbits),
                             [&] { return admits_as_bundler(self, gate); });
}

// A twin of the records' diagonal_absorb (kernels/gate_record.cc): here every step is an assignment Python code sees.
void DiagonalGrouper::absorb(nb::handle self, nb::handle gate_handle, nb::handle) {
    const nb::object gate = nb::borrow(gate_handle);
    const Gate& record = cpp_part<Gate>(gate);
    // An empty `qbits` list is what marks a group that has absorbed nothing yet.
    if (nb::len(gate_fields::qbits.get(self, *this)) == 0) {
        // The group is marked diagonal already: the first gate's matrix is stored as its diagonal.
        adopt(self, gate, record, false);
        return;
    }

    // The gate's diagonal is read before the group's, and both are read before any field of the
    // group is assigned.
    const nb::object gate_diagonal = gate_get_matrix(gate, true, false);
    const nb::object own_diagonal = gate_get_matrix(self, true, false);
    gate_fields::data.set(self, *this, own_diagonal);
    assign_new_ctrls(self, *this);

    // Both qubit lists read after both getters, which may run Python code that changes the group: its own, then
    // the gate's.
    const QubitList own = read_qubits(gate_fields::qbits.get(self, *this));
    const QubitList theirs = read_qubits(gate_fields::qbits.get(gate, record));
    const ComplexArray a = complex_view(own_diagonal), g = complex_view(gate_diagonal);
    // Both sizes are checked before the product, which indexes each diagonal through its own qubit
    // list.
    require_diagonal_size(a, own.size(), "the group's diagonal does not fit its qubits");
    require_diagonal_size(g, theirs.size(), "the gate's diagonal does not fit its qubits");
    if (!kernels::all_distinct(theirs.qubits) || !kernels::all_distinct(own.qubits)) {
        raise(PyExc_ValueError, "a qubit occurs twice in a gate's qubit list");
    }
    // The merged order is the group's qubits the gate lacks, then the gate's qubits. For example,
    // own [2, 0] and theirs [0, 1] give [2, 0, 1].
    const kernels::QubitVector merged = kernels::union_old_shared_new(own.qubits, theirs.qubits);
    Complex* out = nullptr;
    // The length is derived from the merged count by checked_diagonal_length, so an oversized
    // result fails here, before any further field changes.
    nb::object product = new_complex_array({checked_diagonal_length(static_cast<std::int64_t>(merged.size()))}, &out);
    kernels::diagonal_product(a.data, own.qubits, g.data, theirs.qubits, out);

    gate_fields::data.set(self, *this, std::move(product));
    gate_fields::qbits.set(self, *this, int_list(merged));
    // The new `name` is assigned last, after `data` and `qbits` hold the product.
    gate_fields::name.set(self, *this, nb::none());
}

int DiagonalGrouper::for_each_field(const FieldVisitor& visit) {
    // A nonzero result from the bundler's fields is returned at once, and `remote_qbits` is then
    // not visited.
    if (const int result = BasicBundler::for_each_field(visit)) return result;
    return visit_fields(diagonal_grouper_fields::all, *this, visit);
}
static_assert(adds_exactly<DiagonalGrouper, BasicBundler>(diagonal_grouper_fields::all));

}  // namespace meldix
