#include "meldix/strategies/adjacent_grouper.h"

#include <span>

#include "meldix/kernels/open_qubits.h"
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

// The open qubits as the grouper's attribute holds them: a set, or any container that replaced it. The rule
// itself is the kernels' (admit_or_close); only the container's operations are Python's, so that a replaced
// container receives exactly the calls it always did. kernels::OpenQubits, the rule's state in C++, cannot stand
// in for the attribute: Python code reads it, holds it across calls and replaces it.
class PythonOpenQubits {
public:
    explicit PythonOpenQubits(nb::handle open) : open_(open) {}

    /// `qubit in open`.
    bool contains(Qubit qubit) const {
        const nb::object key = nb::int_(qubit);
        if (!PyAnySet_Check(open_.ptr())) return meldix::contains(open_, key);
        const int found = PySet_Contains(open_.ptr(), key.ptr());
        if (found < 0) throw nb::python_error();
        return found != 0;
    }

    /// Discards each qubit from a set; any other container gets one `difference_update(qubits)`.
    void close(std::span<const Qubit> qubits) const {
        if (!PySet_Check(open_.ptr())) {
            nb::borrow(open_).attr("difference_update")(int_list(qubits));
            return;
        }
        for (Qubit qubit : qubits) {
            if (PySet_Discard(open_.ptr(), nb::int_(qubit).ptr()) < 0) throw nb::python_error();
        }
    }

private:
    nb::handle open_;
};

}  // namespace

void AdjacentGrouper::build(const Construction& steps, nb::handle seed_handle) {
    const nb::object seed = nb::borrow(seed_handle);
    const nb::object limit = nb::int_(gate_qubits(seed).size());
    steps.base<AdjacentGrouper>([&] { BasicBundler::build(steps, limit); },
                                [&](nb::handle init) { init(steps.self(), nb::arg("qbit_limit") = limit); });
    grouper_group(steps.self(), seed, true);
    // Read again: the seed's matrix getter, or a replaced `group`, may have run Python code that changed them.
    steps.set(adjacent_grouper_fields::remaining, *this, qubit_set(gate_qubits(seed).qubits));
}

bool AdjacentGrouper::admits(nb::handle self, nb::handle gate) {
    // The gate's qubits, then the open set they are tested against. Held: a key's comparison may run Python code
    // that replaces the set.
    const QubitList qubits = gate_qubits(gate);
    const nb::object open = adjacent_grouper_fields::remaining.get(self, *this);
    PythonOpenQubits set(open);
    return kernels::admit_or_close(set, qubits.qubits);
}

bool AdjacentGrouper::has_remaining(nb::handle self) const {
    const nb::object open = adjacent_grouper_fields::remaining.get(self, *this);
    if (PyAnySet_Check(open.ptr())) return PySet_GET_SIZE(open.ptr()) > 0;
    return truthy(open);
}

void AdjacentGrouper::reset_remaining(nb::handle self) {
    nb::object open = qubit_set(read_qubits(gate_fields::qbits.get(self, *this)).qubits);
    adjacent_grouper_fields::remaining.set(self, *this, std::move(open));
}

int AdjacentGrouper::for_each_field(const FieldVisitor& visit) {
    if (const int result = BasicBundler::for_each_field(visit)) return result;
    return visit_fields(adjacent_grouper_fields::all, *this, visit);
}
static_assert(adds_exactly<AdjacentGrouper, BasicBundler>(adjacent_grouper_fields::all));

nb::object make_adjacent_grouper(nb::handle seed) { return make_instance<AdjacentGrouper>(seed); }

bool adjacent_grouper_has_remaining_fusing_qbits(nb::handle grouper) {
    static nb::handle name = interned("has_remaining_fusing_qbits");
    const nb::object held = nb::borrow(grouper);
    if (!is_native(held, name)) return truthy(held.attr(name)());
    return cpp_part<AdjacentGrouper>(held).has_remaining(held);
}

void adjacent_grouper_reset_remaining_fusing_qbits(nb::handle grouper) {
    static nb::handle name = interned("reset_remaining_fusing_qbits");
    const nb::object held = nb::borrow(grouper);
    if (!is_native(held, name)) {
        held.attr(name)();
        return;
    }
    cpp_part<AdjacentGrouper>(held).reset_remaining(held);
}

}  // namespace meldix
