#include "meldix/strategies/basic_bundler.h"

#include <cstdint>

#include "meldix/arrays.h"
#include "meldix/kernels/conditions.h"
#include "meldix/kernels/qubits.h"
#include "meldix/kernels/sizes.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix {

namespace {

nb::object one_by_one_identity() {
    Complex* out = nullptr;
    nb::object data = new_complex_array({1}, &out);
    out[0] = 1.0;
    return data;
}

// "Shape mismatch!" unless the gate's matrix is square with side 2^k, judged on the converted array's own
// extents; made only while assertions run. Whatever they did, the array must then hold 4^k entries.
void check_gate_shape(const ComplexArray& matrix, std::size_t k) {
    if (assertions_enabled()) {
        if (matrix.ndim < 2) raise(PyExc_IndexError, "tuple index out of range");
        const auto side = kernels::shifted(1, k);
        if (!matrix.is_square() || !side || matrix.cols != *side) raise_assertion("Shape mismatch!");
    }
    require_unitary_size(matrix, k, "the gate's matrix does not fit its qubits");
}

}  // namespace

void BasicBundler::build(const Construction& steps, nb::object qbit_limit) {
    // The Gate part through the Gate constructor, with `data` and `qbits` alone: the interface has no constructor.
    const nb::object data = one_by_one_identity(), qbits = nb::list();
    steps.base<BasicBundler>([&] { GateGrouper::build(steps, data, qbits, nb::none(), nb::bool_(false), nb::none()); },
                             [&](nb::handle init) { init(steps.self(), data, qbits); });
    steps.set(bundler_fields::limit, *this, std::move(qbit_limit));
}

bool BasicBundler::admits(nb::handle self, nb::handle gate) {
    const Gate& record = cpp_part<Gate>(gate);
    const QubitList own = read_qubits(gate_fields::qbits.get(self, *this));
    const QubitList theirs = read_qubits(gate_fields::qbits.get(gate, record));
    // `_limit` is read only when the qubits are shared.
    return kernels::bundler_admits(own.qubits, theirs.qubits, [&](std::size_t count) {
        return compare_count(count, bundler_fields::limit.get(self, *this), Py_GT);
    });
}

bool BasicBundler::admits_as_bundler(nb::handle self, nb::handle gate) {
    static nb::handle name = interned("can_group");
    const nb::handle bundler = nb::type<BasicBundler>();
    if (reaches_native(reinterpret_cast<PyTypeObject*>(bundler.ptr()), name)) return BasicBundler::admits(self, gate);
    return truthy(bundler.attr(name)(self, gate));
}

// A twin of the records' bundler_absorb (kernels/gate_record.cc): here every step is an assignment Python code sees.
void BasicBundler::absorb(nb::handle self, nb::handle gate_handle, nb::handle left_handle) {
    const nb::object gate = nb::borrow(gate_handle), left = nb::borrow(left_handle);
    const Gate& record = cpp_part<Gate>(gate);
    if (nb::len(gate_fields::qbits.get(self, *this)) == 0) {
        adopt(self, gate, record, true);
        return;
    }
    gate_fields::data.set(self, *this, gate_matrix(self));
    gate_fields::is_diagonal.set(self, *this, nb::bool_(false));
    assign_new_ctrls(self, *this);
    // The side, then the gate's matrix and its qubits, the routine's two arguments. The routine reads the group's
    // matrix itself, after the gate's getter: Python code run by that getter may have changed the group.
    const bool on_left = truthy(left);
    const nb::object matrix = gate_matrix(gate);
    const nb::object qubits = gate_fields::qbits.get(gate, record);
    bundler_group_side(self, on_left, matrix, qubits);
    gate_fields::name.set(self, *this, nb::none());
}

void BasicBundler::adopt(nb::handle self, nb::handle gate, const Gate& record, bool with_flag) {
    // Flags first: the matrix assignment reduces by them.
    if (with_flag) gate_fields::is_diagonal.set(self, *this, gate_fields::is_diagonal.get(gate, record));
    gate_fields::ctrls.set(self, *this, gate_fields::ctrls.get(gate, record));
    gate_fields::qbits.set(self, *this, gate_fields::qbits.get(gate, record));
    gate_set_matrix(self, gate_matrix(gate));
    gate_fields::name.set(self, *this, gate_fields::name.get(gate, record));
}

void BasicBundler::multiply_in(nb::handle self, kernels::Side side, nb::handle matrix, const QubitList& gate_qubits) {
    ComplexArray gate_view = complex_view(matrix);
    check_gate_shape(gate_view, gate_qubits.size());

    // The group's state is read after the gate's matrix, whose conversion may run Python code.
    const nb::object unitary = gate_matrix(self);
    ComplexArray group_view = complex_view(unitary);
    const QubitList own = read_qubits(gate_fields::qbits.get(self, *this));
    require_unitary_size(group_view, own.size(), "the group's matrix does not fit its qubits");
    if (!kernels::all_distinct(gate_qubits.qubits) || !kernels::all_distinct(own.qubits)) {
        raise(PyExc_ValueError, "a qubit occurs twice in a gate's qubit list");
    }

    const kernels::QubitVector united = kernels::union_qubits(own.qubits, gate_qubits.qubits);
    const std::size_t dim = checked_side(static_cast<std::int64_t>(united.size()));
    Complex* out = nullptr;
    nb::object product = new_complex_array({dim, dim}, &out);
    kernels::embed_product(side, group_view.data, own.qubits, gate_view.data, gate_qubits.qubits, out);

    gate_fields::qbits.set(self, *this, int_list(united));
    gate_set_matrix(self, product);
}

int BasicBundler::for_each_field(const FieldVisitor& visit) {
    if (const int result = GateGrouper::for_each_field(visit)) return result;
    return visit_fields(bundler_fields::all, *this, visit);
}
static_assert(adds_exactly<BasicBundler, GateGrouper>(bundler_fields::all));

void assign_new_ctrls(nb::handle self, Gate& group) {
    if (is_native_assignment(self, gate_fields::ctrls.key()) && is_unshared_empty_list(group.ctrls)) return;
    gate_fields::ctrls.set(self, group, nb::list());
}

void bundler_group_side(nb::handle bundler, bool left, nb::handle matrix, nb::handle qbits) {
    static nb::handle left_name = interned("_group_left");
    static nb::handle right_name = interned("_group_right");
    const nb::object held = nb::borrow(bundler), matrix_held = nb::borrow(matrix), qbits_held = nb::borrow(qbits);
    nb::handle name = left ? left_name : right_name;
    if (is_native(held, name)) {
        cpp_part<BasicBundler>(held).multiply_in(held, left ? kernels::Side::kLeft : kernels::Side::kRight,
                                                 matrix_held, read_qubits(qbits_held));
    } else {
        held.attr(name)(matrix_held, qbits_held);
    }
}

}  // namespace meldix
