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

std::int64_t sum_of_controls(nb::handle ctrls) {
    // An empty list, the usual control list, needs no reading at all.
    if (PyList_CheckExact(ctrls.ptr()) && PyList_GET_SIZE(ctrls.ptr()) == 0) return 0;
    return sum_of_ints(ctrls, "the sum of ctrls");
}

bool is_true(nb::handle flag) { return flag.ptr() == Py_True || (flag.ptr() != Py_False && truthy(flag)); }

nb::handle nbctrls_name() {
    static nb::handle name = interned("nbctrls");
    return name;
}

// The native `nbctrls` of `gate`, whose Python instance is `self`.
std::int64_t native_nbctrls(nb::handle self, const Gate& gate) {
    return sum_of_controls(gate_fields::ctrls.get(self, gate));
}

// Whether `nbctrls` on instances of `type` is the native property summing the `ctrls` member: nothing then tells
// the sum of the member apart from the property's read. No instance dictionary shadows a property or a field, so
// the answer is the class's, kept: it is asked at every matrix read and assignment.
bool sums_member_controls(PyTypeObject* type) {
    static ClassMemo<bool> memo;
    return memo.get(type, [type] {
        return reaches_native_property(type, nbctrls_name(), false) && gate_fields::ctrls.reaches_member(type, false);
    });
}

// `self.nbctrls`, honouring a replacement of the property or of `ctrls`.
std::int64_t read_nbctrls(nb::handle self, const Gate& gate) {
    PyTypeObject* type = Py_TYPE(self.ptr());
    if (sums_member_controls(type)) {
        const nb::object ctrls = gate.ctrls;  // held: an item's `__index__` may replace the member
        return sum_of_controls(ctrls);
    }
    if (reaches_native_property(type, nbctrls_name(), false)) return native_nbctrls(self, gate);
    return as_int64(nb::borrow(self).attr(nbctrls_name()));
}

// `count` steps of the host's `extract_one_ctrl` at once: the trailing block, `count` leading qubits fewer.
nb::object without_controls(nb::handle matrix, std::int64_t count) {
    ComplexArray full = square_matrix_view(matrix, "a controlled gate's matrix");
    const std::size_t block = full.rows >> std::min<std::int64_t>(count, 63);
    if (count >= 64 || block == 0 || (block << count) != full.rows) {
        raise(PyExc_ValueError, "the matrix is too small for the gate's control qubits");
    }
    Complex* out = nullptr;
    nb::object reduced = new_complex_array({block, block}, &out);
    kernels::trailing_block(full.data, full.rows, block, out);
    return reduced;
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

std::int64_t Gate::nbctrls(nb::handle self) const { return native_nbctrls(self, *this); }

// get_matrix and set_matrix have twins on records, `expanded` and `reduced` (kernels/gate_record.cc): here the
// fields are read and assigned as Python code sees them, in an order it may observe, which records have no use for.
nb::object Gate::get_matrix(nb::handle self, bool keep_diag, bool keep_ctrls) const {
    // `data`, `is_diagonal`, then `nbctrls`, each once, held before anything below can run Python code.
    const nb::object stored = gate_fields::data.get(self, *this), flag = gate_fields::is_diagonal.get(self, *this);
    const bool diagonal = is_true(flag);
    const std::int64_t controls = read_nbctrls(self, *this);
    // A gate that is neither diagonal nor controlled, the common case, stores exactly its full matrix.
    if (!diagonal && controls == 0) return stored;

    nb::object result = stored;
    if (diagonal && !keep_diag) {
        ComplexArray vector = vector_view(stored, "a diagonal gate's stored diagonal");
        Complex* out = nullptr;
        result = new_complex_array({vector.rows, vector.rows}, &out);
        kernels::diagonal_matrix(vector.data, vector.rows, out);
    }
    if (controls > 0 && !keep_ctrls) {
        if (diagonal && keep_diag) {
            // `qbits` is read for this expansion alone, which needs the gate's width.
            const auto n = static_cast<std::int64_t>(nb::len(gate_fields::qbits.get(self, *this)));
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

// `data` first; then, by the flags as they stand now, one control qubit taken off per control and the diagonal
// kept, each step reading `data` back as its assignment left it (a property may store what it is given otherwise).
void Gate::set_matrix(nb::handle self, nb::object matrix) {
    gate_fields::data.set(self, *this, std::move(matrix));
    // The count read again for the steps.
    if (read_nbctrls(self, *this) > 0) remove_controls(self, read_nbctrls(self, *this));
    if (!is_true(gate_fields::is_diagonal.get(self, *this))) return;
    gate_fields::data.set(self, *this, diagonal_of(gate_fields::data.get(self, *this)));
}

void Gate::remove_controls(nb::handle self, std::int64_t count) {
    const ModuleName& extract = module_globals::gate::extract_one_ctrl;
    if (extract.untouched() && gate_fields::data.reaches_member(self, false) &&
        gate_fields::data.reaches_member(self, true)) {
        // Nothing could tell the steps apart: every control qubit comes off at once. Held: a cast may let
        // another thread replace the member.
        const nb::object current = data;
        data = without_controls(current, count);
        return;
    }
    for (std::int64_t step = 0; step < count; ++step) {
        const nb::object current = gate_fields::data.get(self, *this);
        gate_fields::data.set(self, *this, extract.untouched() ? without_controls(current, 1) : extract.get()(current));
    }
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

nb::object diagonal_of(nb::handle matrix) {
    ComplexArray full = complex_view(matrix);
    if (full.ndim != 2) raise(PyExc_ValueError, "a diagonal gate's matrix must be two-dimensional");
    Complex* out = nullptr;
    nb::object vector = new_complex_array({std::min(full.rows, full.cols)}, &out);
    kernels::matrix_diagonal(full.data, full.rows, full.cols, out);
    return vector;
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
    // A replacement receives the flags as every caller writes them: those set, by keyword, and no others.
    const nb::object method = held.attr(name);
    if (keep_diag && keep_ctrls) return method(nb::arg("keep_diag") = true, nb::arg("keep_ctrls") = true);
    if (keep_diag) return method(nb::arg("keep_diag") = true);
    if (keep_ctrls) return method(nb::arg("keep_ctrls") = true);
    return method();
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
    nb::object held = nb::borrow(gate);
    if (is_native(held, nbctrls_name())) return native_nbctrls(held, cpp_part<Gate>(held));
    return as_int64(held.attr(nbctrls_name()));
}

QubitList gate_qubits(nb::handle gate) { return read_qubits(gate_fields::qbits.get(gate)); }

}  // namespace meldix
