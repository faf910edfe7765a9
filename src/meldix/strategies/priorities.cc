#include "meldix/strategies/priorities.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "meldix/kernels/conditions.h"
#include "meldix/kernels/qubits.h"
#include "meldix/kernels/small_vector.h"
#include "meldix/python.h"

namespace meldix {

namespace {

bool equals(nb::handle value, nb::handle name) {
    const int equal = PyObject_RichCompareBool(value.ptr(), name.ptr(), Py_EQ);
    if (equal < 0) throw nb::python_error();
    return equal != 0;
}

}  // namespace

Priority read_priority(nb::handle value, bool with_remote) {
    // The names interned once, in the table's order.
    static const std::array<nb::handle, kernels::kPriorityNames.size()> names = [] {
        std::array<nb::handle, kernels::kPriorityNames.size()> interned_names;
        for (std::size_t k = 0; k < interned_names.size(); ++k) {
            interned_names[k] = interned(kernels::kPriorityNames[k].first.data());
        }
        return interned_names;
    }();
    // The same text object is read at every candidate selection: an exact str cannot change, so its last
    // answer is kept (with the object, so that its address is never reused meanwhile).
    static auto* last_text = new nb::object();  // never destroyed: it may outlive the interpreter
    static Priority last_priority = Priority::kAddingCost;
    static bool last_with_remote = false;
    if (value.is(*last_text) && last_with_remote == with_remote) return last_priority;
    const nb::object held = nb::borrow(value);
    const std::optional<Priority> found =
        kernels::priority_named(with_remote, [&](std::string_view, std::size_t k) { return equals(held, names[k]); });
    if (found) {
        if (PyUnicode_CheckExact(held.ptr())) {
            *last_text = held;
            last_priority = *found;
            last_with_remote = with_remote;
        }
        return *found;
    }
    nb::object message = nb::steal(PyUnicode_FromFormat("Unknown priority: '%S'", held.ptr()));
    if (!message.is_valid()) throw nb::python_error();
    raise(PyExc_KeyError, message);
}

void sort_by_priority(std::vector<Candidate>& candidates, Priority priority, std::span<const Qubit> gate,
                      nb::handle remote_qbits) {
    kernels::order_by_priority(candidates, priority, gate,
                               [&](Qubit qubit) { return contains_qubit(remote_qbits, qubit); });
}

}  // namespace meldix
