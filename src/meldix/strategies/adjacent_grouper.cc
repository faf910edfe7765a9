#include "meldix/strategies/adjacent_grouper.h"

#include "meldix/overrides.h"

namespace meldix {

namespace {

nb::object qubit_set(const kernels::QubitVector& qubits) {
    nb::object set = nb::steal(PySet_New(nullptr));
    if (!set.is_valid()) throw nb::python_error();
    for (Qubit qubit : qubits) {
        if (PySet_Add(set.ptr(), nb::int_(qubit).ptr()) < 0) throw nb::python_error();
    }
    return set;
}

// `qubit in open`; the open qubits may have been replaced by any container.
bool is_open(nb::handle open, Qubit qubit) {
    const nb::object key = nb::int_(qubit);
    if (!PyAnySet_Check(open.ptr())) return contains(open, key);
    const int found = PySet_Contains(open.ptr(), key.ptr());
    if (found < 0) throw nb::python_error();
    return found != 0;
}

void close(nb::handle open, const kernels::QubitVector& qubits) {
    if (!PySet_Check(open.ptr())) {
        nb::borrow(open).attr("difference_update")(int_list(qubits));
        return;
    }
    for (Qubit qubit : qubits) {
        if (PySet_Discard(open.ptr(), nb::int_(qubit).ptr()) < 0) throw nb::python_error();
    }
}

}  // namespace

AdjacentGrouper::AdjacentGrouper(std::size_t seed_size) : BasicBundler(nb::int_(seed_size)), remaining(nb::set()) {}

void AdjacentGrouper::adopt(nb::handle self, nb::handle seed, const QubitList& seed_qubits) {
    grouper_group(self, seed, true, &seed_qubits);
    // Read again: the seed's matrix getter, or a replaced `group`, may have run Python code that changed them.
    remaining = qubit_set(gate_qubits(seed).qubits);
}

bool AdjacentGrouper::admits(nb::handle, nb::handle, const QubitList& gate_qubits) {
    const nb::object open = remaining;  // held: a key's comparison may run Python code that replaces it
    for (Qubit qubit : gate_qubits.qubits) {
        if (!is_open(open, qubit)) {
            close(open, gate_qubits.qubits);
            return false;
        }
    }
    return true;
}

bool AdjacentGrouper::has_remaining() const {
    const nb::object open = remaining;
    if (PyAnySet_Check(open.ptr())) return PySet_GET_SIZE(open.ptr()) > 0;
    return truthy(open);
}

void AdjacentGrouper::reset_remaining() { remaining = qubit_set(read_qubits(nb::object(qbits)).qubits); }

int AdjacentGrouper::traverse(visitproc visit, void* arg) const {
    Py_VISIT(remaining.ptr());
    return BasicBundler::traverse(visit, arg);
}

void AdjacentGrouper::clear() {
    remaining = nb::none();
    BasicBundler::clear();
}

nb::object make_adjacent_grouper(nb::handle seed, const QubitList& seed_qubits) {
    nb::object grouper = make_instance<AdjacentGrouper>(seed_qubits.size());
    cpp_part<AdjacentGrouper>(grouper).adopt(grouper, seed, seed_qubits);
    return grouper;
}

bool adjacent_grouper_has_remaining_fusing_qbits(nb::handle grouper) {
    static nb::handle name = interned("has_remaining_fusing_qbits");
    const nb::object held = nb::borrow(grouper);
    if (!is_native(held, name)) return truthy(held.attr(name)());
    return cpp_part<AdjacentGrouper>(held).has_remaining();
}

void adjacent_grouper_reset_remaining_fusing_qbits(nb::handle grouper) {
    static nb::handle name = interned("reset_remaining_fusing_qbits");
    const nb::object held = nb::borrow(grouper);
    if (!is_native(held, name)) {
        held.attr(name)();
        return;
    }
    cpp_part<AdjacentGrouper>(held).reset_remaining();
}

}  // namespace meldix
