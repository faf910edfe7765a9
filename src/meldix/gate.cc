#include "meldix/gate.h"

#include "meldix/arrays.h"
#include "meldix/kernels/controls.h"
#include "meldix/kernels/sizes.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix {

namespace {

nb::object new_list_if_empty(nb::object ctrls) {
    if (ctrls.is_none()) return nb::list();
    if (PyList_Check(ctrls.ptr()) && PyList_GET_SIZE(ctrls.ptr()) == 0) return nb::list();
    return ctrls;
}

}  // namespace

Gate::Gate(nb::object data, nb::object qbits, nb::object name, nb::object diagonal, nb::object ctrls)
    : data(std::move(data)),
      qbits(std::move(qbits)),
      name(std::move(name)),
      is_diagonal(std::move(diagonal)),
      ctrls(new_list_if_empty(std::move(ctrls))) {}

std::int64_t Gate::nbctrls() const {
    std::int64_t total = 0;
    for (std::int64_t count : int64_values(ctrls)) total += count;
    return total;
}

std::int64_t Gate::nbqbits() const { return static_cast<std::int64_t>(nb::len(qbits)); }

nb::object Gate::get_matrix(bool keep_diag, bool keep_ctrls) const {
    nb::object result = data;
    const bool diagonal = truthy(is_diagonal);
    if (diagonal && !keep_diag) {
        ComplexArray vector = vector_view(data, "a diagonal gate's stored diagonal");
        Complex* out = nullptr;
        result = new_complex_array({vector.rows, vector.rows}, &out);
        kernels::diagonal_matrix(vector.data, vector.rows, out);
    }
    const std::int64_t controls = nbctrls();
    if (controls > 0 && !keep_ctrls) {
        if (diagonal && keep_diag) {
            const std::int64_t n = nbqbits();
            if (controls > n) raise(PyExc_ValueError, "a gate has more control qubits than qubits");
            ComplexArray vector = vector_view(data, "a diagonal gate's stored diagonal");
            const std::size_t full = checked_side(n);
            const std::size_t ones = full - (full >> controls);
            Complex* out = nullptr;
            result = new_complex_array({ones + vector.rows}, &out);
            kernels::controlled_diagonal(vector.data, vector.rows, ones, out);
        } else {
            result = with_controls(result, controls);
        }
    }
    return result;
}

void Gate::set_matrix(nb::object matrix) {
    data = matrix;
    const std::int64_t controls = nbctrls();
    nb::object reduced = matrix;
    if (controls > 0) {
        ComplexArray full = square_matrix_view(matrix, "a controlled gate's matrix");
        const std::size_t block = full.rows >> std::min<std::int64_t>(controls, 63);
        if (controls >= 64 || block == 0 || (block << controls) != full.rows) {
            raise(PyExc_ValueError, "the matrix is too small for the gate's control qubits");
        }
        Complex* out = nullptr;
        reduced = new_complex_array({block, block}, &out);
        kernels::trailing_block(full.data, full.rows, block, out);
    }
    if (truthy(is_diagonal)) {
        ComplexArray matrix_view = complex_view(reduced);
        if (matrix_view.ndim != 2) raise(PyExc_ValueError, "a diagonal gate's matrix must be two-dimensional");
        Complex* out = nullptr;
        nb::object vector = new_complex_array({std::min(matrix_view.rows, matrix_view.cols)}, &out);
        kernels::matrix_diagonal(matrix_view.data, matrix_view.rows, matrix_view.cols, out);
        reduced = std::move(vector);
    }
    data = std::move(reduced);
}

int Gate::traverse(visitproc visit, void* arg) const {
    for (const nb::object* held : {&data, &qbits, &name, &is_diagonal, &ctrls}) Py_VISIT(held->ptr());
    return 0;
}

void Gate::clear() {
    for (nb::object* held : {&data, &qbits, &name, &is_diagonal, &ctrls}) *held = nb::none();
}

nb::object with_controls(nb::handle matrix, std::int64_t count) {
    ComplexArray inner = square_matrix_view(matrix, "a controlled gate's matrix");
    auto side = count < 0 ? std::nullopt : kernels::shifted(inner.rows, static_cast<std::uint64_t>(count));
    if (!side) raise(PyExc_MemoryError, "a gate on this many qubits is too large to hold");
    Complex* out = nullptr;
    nb::object result = new_complex_array({*side, *side}, &out);  // checks the total size
    kernels::add_controls(inner.data, inner.rows, *side, out);
    return result;
}

bool is_diagonal(nb::handle matrix) {
    const std::vector<std::int64_t> shape = array_shape(matrix);
    if (shape.size() != 2) raise(PyExc_ValueError, "is_diagonal expects a two-dimensional matrix");
    const std::int64_t rows = shape[0], cols = shape[1];
    if (rows != cols) {
        if (assertions_enabled()) raise_assertion();
        // Without the assertion the flattened entries cannot be regrouped, except for empty
        // matrices whose regrouping has nothing to hold.
        if (rows * cols == 0 && (rows == 0 || rows == 1)) return true;
        raise(PyExc_ValueError, "cannot test a non-square matrix for diagonality");
    }
    ComplexArray view = complex_view(matrix);
    return kernels::is_diagonal(view.data, view.rows);
}

Gate& as_gate(nb::handle gate) {
    Gate* result = nullptr;
    if (!nb::try_cast<Gate*>(gate, result, false) || !result) {
        PyErr_Format(PyExc_TypeError, "expected a Gate, got %s", Py_TYPE(gate.ptr())->tp_name);
        throw nb::python_error();
    }
    return *result;
}

nb::object gate_get_matrix(nb::handle gate, bool keep_diag, bool keep_ctrls) {
    static nb::handle name = interned("get_matrix");
    if (calls_native(gate, name)) return as_gate(gate).get_matrix(keep_diag, keep_ctrls);
    return gate.attr(name)(nb::arg("keep_diag") = keep_diag, nb::arg("keep_ctrls") = keep_ctrls);
}

nb::object gate_matrix(nb::handle gate) {
    static nb::handle name = interned("matrix");
    if (calls_native(gate, name)) return gate_get_matrix(gate, false, false);
    return gate.attr(name);
}

void set_gate_matrix(nb::handle gate, nb::handle matrix) {
    static nb::handle name = interned("matrix");
    if (calls_native(gate, name)) {
        as_gate(gate).set_matrix(nb::borrow(matrix));
    } else {
        gate.attr(name) = matrix;
    }
}

}  // namespace meldix
