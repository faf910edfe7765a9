#include "meldix/strategies/diagonal_grouper.h"

#include "meldix/arrays.h"
#include "meldix/kernels/diagonal.h"
#include "meldix/kernels/qubits.h"
#include "meldix/python.h"
#include "meldix/strategies/qubit_set_option.h"

namespace meldix {

DiagonalGrouper::DiagonalGrouper(nb::object qbit_limit, nb::object remote_qbits)
    : BasicBundler(std::move(qbit_limit)), remote_qbits(std::move(remote_qbits)) {
    // Marked before any gate arrives, so the first gate's matrix is stored as its diagonal.
    is_diagonal = nb::bool_(true);
}

bool is_phase_candidate(nb::handle gate, std::span<const Qubit> gate_qubits, nb::handle remote_qbits) {
    const nb::object flag = cpp_part<Gate>(gate).is_diagonal;
    if (!truthy(flag)) return false;
    return remote_qbits.is_none() || any_listed(gate_qubits, remote_qbits);
}

bool DiagonalGrouper::admits(nb::handle self, nb::handle gate, const QubitList& gate_qubits) {
    const nb::object remote = remote_qbits;
    if (!is_phase_candidate(gate, gate_qubits.qubits, remote)) return false;
    return BasicBundler::admits(self, gate, gate_qubits);
}

void DiagonalGrouper::absorb(nb::handle self, nb::handle gate_handle, const QubitList& gate_qubits, bool) {
    const nb::object gate = nb::borrow(gate_handle);
    Gate& record = cpp_part<Gate>(gate);
    if (nb::len(nb::object(qbits)) == 0) {
        // Controls before the matrix: the setter reduces by them, so `data` ends as the gate's stored diagonal.
        ctrls = record.ctrls;
        qbits = gate_qubits.source;
        gate_set_matrix(self, gate_matrix(gate));
        name = record.name;
        return;
    }

    const nb::object gate_diagonal = gate_get_matrix(gate, true, false);
    const nb::object own_diagonal = gate_get_matrix(self, true, false);
    data = own_diagonal;
    if (!is_unshared_empty_list(ctrls)) ctrls = nb::list();  // an unshared empty list is as good as a new one

    // Read after both getters, which may run Python code that changes the group.
    const QubitList own = read_qubits(nb::object(qbits));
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

    data = std::move(product);
    qbits = int_list(merged);
    name = nb::none();
}

int DiagonalGrouper::traverse(visitproc visit, void* arg) const {
    Py_VISIT(remote_qbits.ptr());
    return BasicBundler::traverse(visit, arg);
}

void DiagonalGrouper::clear() {
    remote_qbits = nb::none();
    BasicBundler::clear();
}

}  // namespace meldix
