#include "meldix/strategies/basic_bundler.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "meldix/arrays.h"
#include "meldix/kernels/embed.h"
#include "meldix/kernels/sizes.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix {

namespace {

using kernels::Qubit;

bool contains_qubit(const std::vector<Qubit>& qubits, Qubit qubit) {
    return std::ranges::find(qubits, qubit) != qubits.end();
}

bool within_limit(std::size_t size, nb::handle limit) {
    if (PyLong_CheckExact(limit.ptr())) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
        if (overflow) return overflow > 0;
        return static_cast<long long>(size) <= value;
    }
    return !(nb::int_(size) > limit);
}

nb::object one_by_one_identity() {
    Complex* out = nullptr;
    nb::object data = new_complex_array({1}, &out);
    out[0] = 1.0;
    return data;
}

// "Shape mismatch!" unless `matrix` is square with side 2^k; made only while assertions run.
void assert_gate_shape(nb::handle matrix, std::size_t k) {
    if (!assertions_enabled()) return;
    const std::vector<std::int64_t> shape = array_shape(matrix);
    if (shape.size() < 2) raise(PyExc_IndexError, "tuple index out of range");
    const auto side = kernels::shifted(1, k);
    if (shape[0] != shape[1] || !side || static_cast<std::uint64_t>(shape[1]) != *side)
        raise_assertion("Shape mismatch!");
}

// Whatever the assertions did, never read past an array: it must hold 4^qubits entries.
void require_entries(const ComplexArray& view, std::size_t qubits, const char* message) {
    const auto side = kernels::shifted(1, qubits);
    const auto entries = side ? kernels::product(*side, *side) : std::nullopt;
    if (!entries || view.size() != *entries) raise(PyExc_ValueError, message);
}

}  // namespace

BasicBundler::BasicBundler(nb::object qbit_limit)
    : GateGrouper(one_by_one_identity(), nb::list(), nb::none(), nb::bool_(false), nb::none()),
      limit(std::move(qbit_limit)) {}

bool BasicBundler::can_group(nb::handle, nb::handle gate_handle) {
    const Gate& gate = as_gate(gate_handle);
    const std::vector<Qubit> own = int64_values(qbits);
    const std::vector<Qubit> other = int64_values(gate.qbits);
    std::vector<Qubit> united;
    bool shares = false;
    for (Qubit q : own) {
        if (!contains_qubit(united, q)) united.push_back(q);
    }
    for (Qubit q : other) {
        if (contains_qubit(own, q)) shares = true;
        if (!contains_qubit(united, q)) united.push_back(q);
    }
    if (!own.empty() && !shares) return false;
    return within_limit(united.size(), limit);
}

void BasicBundler::group(nb::handle self, nb::handle gate_handle, bool left) {
    Gate& gate = as_gate(gate_handle);
    if (nb::len(qbits) == 0) {
        // Flags first: the matrix assignment reduces by them, so `data` ends equal to the gate's.
        is_diagonal = gate.is_diagonal;
        ctrls = gate.ctrls;
        qbits = gate.qbits;
        set_gate_matrix(self, gate_matrix(gate_handle));
        name = gate.name;
        return;
    }
    data = gate_matrix(self);
    is_diagonal = nb::bool_(false);
    ctrls = nb::list();
    bundler_group_side(self, left, gate_matrix(gate_handle), gate.qbits);
    name = nb::none();
}

namespace {

void group_side(BasicBundler& bundler, nb::handle self, kernels::Side side, nb::handle matrix, nb::handle qbits) {
    const std::vector<Qubit> gate_qubits = int64_values(qbits);
    assert_gate_shape(matrix, gate_qubits.size());
    ComplexArray gate_view = complex_view(matrix);
    require_entries(gate_view, gate_qubits.size(), "the gate's matrix does not fit its qubits");

    nb::object group_matrix = gate_matrix(self);
    ComplexArray group_view = complex_view(group_matrix);
    const std::vector<Qubit> group_qubits = int64_values(bundler.qbits);
    require_entries(group_view, group_qubits.size(), "the group's matrix does not fit its qubits");
    if (!kernels::all_distinct(gate_qubits) || !kernels::all_distinct(group_qubits)) {
        raise(PyExc_ValueError, "a qubit occurs twice in a gate's qubit list");
    }

    const std::vector<Qubit> united = kernels::union_qbits(group_qubits, gate_qubits);
    const std::size_t dim = checked_side(static_cast<std::int64_t>(united.size()));
    Complex* out = nullptr;
    nb::object product = new_complex_array({dim, dim}, &out);
    kernels::embed_product(side, group_view.data, group_qubits, gate_view.data, gate_qubits, out);

    // The new qubit list keeps the caller's own qubit objects: the group's, then the gate's new ones.
    nb::list total;
    for (nb::handle q : bundler.qbits) total.append(q);
    std::size_t position = 0;
    for (nb::handle q : qbits) {
        if (!contains_qubit(group_qubits, gate_qubits[position++])) total.append(q);
    }
    bundler.qbits = std::move(total);
    set_gate_matrix(self, product);
}

}  // namespace

void BasicBundler::group_left(nb::handle self, nb::handle matrix, nb::handle qbits) {
    group_side(*this, self, kernels::Side::kLeft, matrix, qbits);
}

void BasicBundler::group_right(nb::handle self, nb::handle matrix, nb::handle qbits) {
    group_side(*this, self, kernels::Side::kRight, matrix, qbits);
}

int BasicBundler::traverse(visitproc visit, void* arg) const {
    Py_VISIT(limit.ptr());
    return GateGrouper::traverse(visit, arg);
}

void BasicBundler::clear() {
    limit = nb::none();
    GateGrouper::clear();
}

void bundler_group_side(nb::handle bundler, bool left, nb::handle matrix, nb::handle qbits) {
    static nb::handle left_name = interned("_group_left");
    static nb::handle right_name = interned("_group_right");
    nb::handle name = left ? left_name : right_name;
    if (calls_native(bundler, name)) {
        auto& native = nb::cast<BasicBundler&>(bundler);
        left ? native.group_left(bundler, matrix, qbits) : native.group_right(bundler, matrix, qbits);
    } else {
        bundler.attr(name)(matrix, qbits);
    }
}

}  // namespace meldix
