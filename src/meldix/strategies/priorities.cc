#include "meldix/strategies/priorities.h"

#include <cstddef>
#include <optional>
#include <utility>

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
    static nb::handle small_groups = interned("small_groups"), adding_cost = interned("adding_cost"),
                      remote = interned("remote");
    // The same text object is read at every candidate selection: an exact str cannot change, so its last
    // answer is kept (with the object, so that its address is never reused meanwhile).
    static auto* last_text = new nb::object();  // never destroyed: it may outlive the interpreter
    static Priority last_priority = Priority::kAddingCost;
    static bool last_with_remote = false;
    if (value.is(*last_text) && last_with_remote == with_remote) return last_priority;
    const nb::object held = nb::borrow(value);
    std::optional<Priority> found;
    if (equals(held, small_groups)) {
        found = Priority::kSmallGroups;
    } else if (equals(held, adding_cost)) {
        found = Priority::kAddingCost;
    } else if (with_remote && equals(held, remote)) {
        found = Priority::kRemote;
    }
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
    // Nothing to order; the remote count still runs, since its membership test may fail.
    if (candidates.size() <= 1 && priority != Priority::kRemote) return;
    kernels::sort_by_key(candidates, [&](const Candidate& candidate) {
        return kernels::priority_key(priority, candidate.qubits, gate,
                                     [&](Qubit qubit) { return contains_qubit(remote_qbits, qubit); });
    });
}

}  // namespace meldix
