#include "meldix/strategies/priorities.h"

#include <algorithm>
#include <cstddef>

#include "meldix/kernels/qubits.h"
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
    const nb::object held = nb::borrow(value);
    if (equals(held, small_groups)) return Priority::kSmallGroups;
    if (equals(held, adding_cost)) return Priority::kAddingCost;
    if (with_remote && equals(held, remote)) return Priority::kRemote;
    nb::object message = nb::steal(PyUnicode_FromFormat("Unknown priority: '%S'", held.ptr()));
    if (!message.is_valid()) throw nb::python_error();
    raise(PyExc_KeyError, message);
}

void sort_by_priority(std::vector<Candidate>& candidates, Priority priority, std::span<const Qubit> gate,
                      nb::handle remote_qbits) {
    // Keys first: the remote count may run Python code, which must not happen inside the sort.
    std::vector<std::pair<std::size_t, std::size_t>> keyed;  // {key, position}
    keyed.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const kernels::QubitVector& qubits = candidates[i].qubits;
        std::size_t key = 0;
        switch (priority) {
            case Priority::kSmallGroups:
                key = qubits.size();
                break;
            case Priority::kAddingCost:
                key = kernels::count_outside(qubits, gate);
                break;
            case Priority::kRemote:
                for (Qubit qubit : qubits) key += contains_qubit(remote_qbits, qubit) ? 1 : 0;
                break;
        }
        keyed.emplace_back(key, i);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Candidate> sorted;
    sorted.reserve(candidates.size());
    for (const auto& [key, position] : keyed) sorted.push_back(std::move(candidates[position]));
    candidates = std::move(sorted);
}

}  // namespace meldix
