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

bool DiagonalGrouper::admits(nb::handle self, nb::handle gate, const QubitList& gate_qubits) {
    return kernels::diagonal_admits(GateObjectView(gate, gate_qubits.qubits),
                                    HeldListed(diagonal_grouper_fields::remote_qbits.get(self, *this)),
                                    [&] { return admits_as_bundler(self, gate, gate_qubits); });
}

// A twin of the records' diagonal_absorb (kernels/gate_record.cc): here every step is an assignment Python code sees.
void DiagonalGrouper::absorb(nb::handle self, nb::handle gate_handle, const QubitList& gate_qubits, bool) {
    const nb::object gate = nb::borrow(gate_handle);
    const Gate& record = cpp_part<Gate>(gate);
    if (nb::len(gate_fields::qbits.get(self, *this)) == 0) {
        // Controls before the matrix: the setter reduces by them, so `data` ends as the gate's stored diagonal.
        gate_fields::ctrls.set(self, *this, gate_fields::ctrls.get(gate, record));
        gate_fields::qbits.set(self, *this, gate_qubits.source);
        gate_set_matrix(self, gate_matrix(gate));
        gate_fields::name.set(self, *this, gate_fields::name.get(gate, record));
        return;
    }

    const nb::object gate_diagonal = gate_get_matrix(gate, true, false);
    const nb::object own_diagonal = gate_get_matrix(self, true, false);
    gate_fields::data.set(self, *this, own_diagonal);
    assign_new_ctrls(self, *this);

    // Read after both getters, which may run Python code that changes the group.
    const QubitList own = read_qubits(gate_fields::qbits.get(self, *this));
    const ComplexArray a = complex_view(own_diagonal), g = complex_view(gate_diagonal);
    require_diagonal_size(a, own.size(), "the group's diagonal does not fit its qubits");
    require_diagonal_size(g, gate_qubits.size(), "the gate's diagonal does not fit its qubits");
    if (!kernels::all_distinct(gate_qubits.qubits) || !kernels::all_distinct(own.qubits)) {
        raise(PyExc_ValueError, "a qubit occurs twice in a gate's qubit list");
    }
    const kernels::QubitVector merged = kernels::union_old_shared_new(own.qubits, gate_qubits.qubits);
    Complex* out = nullptr;
    nb::object product = new_complex_array({checked_diagonal_length(static_cast<std::int64_t>(merged.size()))}, &out);
    kernels::diagonal_product(a.data, own.qubits, g.data, gate_qubits.qubits, out);

    gate_fields::data.set(self, *this, std::move(product));
    gate_fields::qbits.set(self, *this, int_list(merged));
    gate_fields::name.set(self, *this, nb::none());
}

int DiagonalGrouper::for_each_field(const FieldVisitor& visit) {
    if (const int result = BasicBundler::for_each_field(visit)) return result;
    return visit_fields(diagonal_grouper_fields::all, *this, visit);
}
static_assert(adds_exactly<DiagonalGrouper, BasicBundler>(diagonal_grouper_fields::all));

}  // namespace meldix
