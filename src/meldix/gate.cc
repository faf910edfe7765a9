#include "meldix/gate.h"

#include <algorithm>

#include "meldix/arrays.h"
#include "meldix/kernels/controls.h"
#include "meldix/kernels/sizes.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix {

namespace {

nb::object new_list_if_empty(nb::object ctrls) {
    if (ctrls.is_none()) return nb::list();
    if (is_unshared_empty_list(ctrls)) return ctrls;  // as good as a new one: nothing else can reach it
    if (PyList_Check(ctrls.ptr()) && PyList_GET_SIZE(ctrls.ptr()) == 0) return nb::list();
    return ctrls;
}

std::int64_t sum_of_controls(nb::handle ctrls) { return sum_of_ints(ctrls, "the sum of ctrls"); }

// A gate that is neither diagonal nor controlled, the common case, stores exactly its full matrix.
bool stores_full_matrix(nb::handle flag, nb::handle ctrls) {
    return flag.ptr() == Py_False && PyList_CheckExact(ctrls.ptr()) && PyList_GET_SIZE(ctrls.ptr()) == 0;
}

}  // namespace

Gate::Gate(Blank) : data(nb::none()), qbits(nb::none()), name(nb::none()), is_diagonal(nb::none()), ctrls(nb::none()) {}

void Gate::build(const Construction& steps, nb::object data_given, nb::object qbits_given, nb::object name_given,
                 nb::object diagonal, nb::object ctrls_given) {
    steps.set(gate_fields::data, *this, std::move(data_given));
    steps.set(gate_fields::qbits, *this, std::move(qbits_given));
    steps.set(gate_fields::name, *this, std::move(name_given));
    steps.set(gate_fields::is_diagonal, *this, std::move(diagonal));
    steps.set(gate_fields::ctrls, *this, new_list_if_empty(std::move(ctrls_given)));
}

int Gate::for_each_field(const FieldVisitor& visit) { return visit_fields(gate_fields::all, *this, visit); }
static_assert(sizeof(Gate) == sizeof(void*) + gate_fields::all.size() * sizeof(nb::object),
              "every member of Gate is in its field list");

std::int64_t Gate::nbctrls(nb::handle self) const { return sum_of_controls(gate_fields::ctrls.get(self, *this)); }

// get_matrix and set_matrix have twins on records, `expanded` and `reduced` (kernels/gate_record.cc): here the
// fields are read and assigned as Python code sees them, in an order it may observe, which records have no use for.
nb::object Gate::get_matrix(nb::handle self, bool keep_diag, bool keep_ctrls) const {
    // Each field once, before anything below can run Python code.
    const nb::object stored = gate_fields::data.get(self, *this), flag = gate_fields::is_diagonal.get(self, *this),
                     stored_ctrls = gate_fields::ctrls.get(self, *this);
    if (stores_full_matrix(flag, stored_ctrls)) return stored;
    const nb::object stored_qbits = gate_fields::qbits.get(self, *this);
    const bool diagonal = truthy(flag);
    const std::int64_t controls = sum_of_controls(stored_ctrls);

    nb::object result = stored;
    if (diagonal && !keep_diag) {
        ComplexArray vector = vector_view(stored, "a diagonal gate's stored diagonal");
        Complex* out = nullptr;
        result = new_complex_array({vector.rows, vector.rows}, &out);
        kernels::diagonal_matrix(vector.data, vector.rows, out);
    }
    if (controls > 0 && !keep_ctrls) {
        if (diagonal && keep_diag) {
            const auto n = static_cast<std::int64_t>(nb::len(stored_qbits));
            if (controls > n) raise(PyExc_ValueError, "a gate has more control qubits than qubits");
            ComplexArray vector = vector_view(stored, "a diagonal gate's stored diagonal");
            // The result is the 2^n-entry diagonal, not the matrix: that is what must fit.
            const std::size_t full = checked_diagonal_length(n);
            const std::size_t ones = full - (full >> controls);
            Complex* out = nullptr;
            result = new_complex_array({ones + vector.rows}, &out);
            kernels::controlled_diagonal(vector.data, vector.rows, ones, out);
        } else {
            result = ctrl(result, controls);
        }
    }
    return result;
}

void Gate::set_matrix(nb::handle self, nb::object matrix) {
    const nb::object stored_ctrls = gate_fields::ctrls.get(self, *this),
                     flag = gate_fields::is_diagonal.get(self, *this);
    gate_fields::data.set(self, *this, matrix);
    if (stores_full_matrix(flag, stored_ctrls)) return;
    const std::int64_t controls = sum_of_controls(stored_ctrls);
    nb::object reduced = matrix;
    if (controls > 0 && !module_globals::gate::extract_one_ctrl.untouched()) {
        // The module's own `extract_one_ctrl`, called once per control qubit, `data` assigned at each step.
        const nb::object extract = module_globals::gate::extract_one_ctrl.get();
        for (std::int64_t step = 0; step < controls; ++step) {
            reduced = extract(reduced);
            gate_fields::data.set(self, *this, reduced);
        }
        if (!truthy(flag)) return;
    } else if (controls > 0) {
        ComplexArray full = square_matrix_view(matrix, "a controlled gate's matrix");
        const std::size_t block = full.rows >> std::min<std::int64_t>(controls, 63);
        if (controls >= 64 || block == 0 || (block << controls) != full.rows) {
            raise(PyExc_ValueError, "the matrix is too small for the gate's control qubits");
        }
        Complex* out = nullptr;
        reduced = new_complex_array({block, block}, &out);
        kernels::trailing_block(full.data, full.rows, block, out);
    }
    if (truthy(flag)) {
        ComplexArray matrix_view = complex_view(reduced);
        if (matrix_view.ndim != 2) raise(PyExc_ValueError, "a diagonal gate's matrix must be two-dimensional");
        Complex* out = nullptr;
        nb::object vector = new_complex_array({std::min(matrix_view.rows, matrix_view.cols)}, &out);
        kernels::matrix_diagonal(matrix_view.data, matrix_view.rows, matrix_view.cols, out);
        reduced = std::move(vector);
    }
    gate_fields::data.set(self, *this, std::move(reduced));
}

nb::object ctrl(nb::handle matrix, std::int64_t count) {
    if (module_globals::gate::ctrl.untouched()) return with_controls(matrix, count);
    return module_globals::gate::ctrl.current()(matrix, nb::arg("nb_controls") = count);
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
    // The extents come from the converted array itself: an object's `shape` attribute may say anything.
    ComplexArray view = complex_view(matrix);
    if (view.ndim != 2) raise(PyExc_ValueError, "is_diagonal expects a two-dimensional matrix");
    if (view.rows != view.cols) {
        if (assertions_enabled()) raise_assertion();
        // Without the assertion the flattened entries cannot be regrouped, except for empty
        // matrices whose regrouping has nothing to hold.
        if (view.size() == 0 && view.rows <= 1) return true;
        raise(PyExc_ValueError, "cannot test a non-square matrix for diagonality");
    }
    return kernels::is_diagonal(view.data, view.rows);
}

nb::object gate_get_matrix(nb::handle gate, bool keep_diag, bool keep_ctrls) {
    static nb::handle name = interned("get_matrix");
    nb::object held = nb::borrow(gate);
    if (is_native(held, name)) return cpp_part<Gate>(held).get_matrix(held, keep_diag, keep_ctrls);
    return held.attr(name)(nb::arg("keep_diag") = keep_diag, nb::arg("keep_ctrls") = keep_ctrls);
}

nb::object gate_matrix(nb::handle gate) {
    static nb::handle name = interned("matrix");
    nb::object held = nb::borrow(gate);
    if (is_native(held, name)) return gate_get_matrix(held, false, false);
    return held.attr(name);
}

void gate_set_matrix(nb::handle gate, nb::handle matrix) {
    static nb::handle name = interned("matrix");
    nb::object held = nb::borrow(gate), value = nb::borrow(matrix);
    if (is_native_assignment(held, name)) {
        cpp_part<Gate>(held).set_matrix(held, value);
    } else {
        held.attr(name) = value;
    }
}

std::int64_t gate_nbctrls(nb::handle gate) {
    static nb::handle name = interned("nbctrls");
    nb::object held = nb::borrow(gate);
    if (is_native(held, name)) return cpp_part<Gate>(held).nbctrls(held);
    return as_int64(held.attr(name));
}

QubitList gate_qubits(nb::handle gate) { return read_qubits(gate_fields::qbits.get(gate)); }

}  // namespace meldix
