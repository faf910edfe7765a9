/*
 * Turns Python option values into native counts, priorities and qubit sets, and keeps the
 * process-wide list of policy steps that the bindings register. Each check accepts only exact int,
 * float, str or list objects and reads them directly. Any other value gives -1, nullopt or false,
 * and the caller then leaves the policy to the objects' path. add_record_policy appends to the
 * list, and record_policies shows it in the order registered.
 */
#include "meldix/records/record_policy.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "meldix/arrays.h"

namespace meldix {

using kernels::QubitSet;

namespace {

// Each slice field must be None or an exact int for the slice to resolve plainly.
bool none_or_exact_int(nb::handle value) { return value.is_none() || PyLong_CheckExact(value.ptr()); }

// Lives as long as the process: the classes it points to are never unloaded.
std::vector<PolicySteps>& registry() {
    // Allocated with new and never deleted, so no destructor runs for it at exit.
    static auto* policies = new std::vector<PolicySteps>();
    return *policies;
}

}  // namespace

// Subclasses of int or float fail this test, so their comparisons are never taken as plain.
bool plain_count(nb::handle value) { return PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()); }

std::int64_t limit_of(nb::handle value) {
    if (PyFloat_CheckExact(value.ptr())) {
        const double limit = PyFloat_AS_DOUBLE(value.ptr());
        if (std::isnan(limit) || limit >= 9.2e18) return INT64_MAX;  // no count is above NaN or beyond 2^63
        // A negative limit gives -1, which every count exceeds. For 3.7 the result is 3, since a
        // count exceeds 3.7 exactly when it exceeds 3.
        return limit < 0 ? -1 : static_cast<std::int64_t>(std::floor(limit));
    }
    int overflow = 0;
    const long long limit = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) return overflow > 0 ? INT64_MAX : -1;  // beyond every count on its own side
    return limit < 0 ? -1 : limit;
}

std::int64_t target_of(nb::handle value) {
    if (PyFloat_CheckExact(value.ptr())) {
        const double target = PyFloat_AS_DOUBLE(value.ptr());
        // NaN fails both comparisons, so it gives -1. So does 2.5, which no count equals, while
        // 2.0 gives 2.
        if (!(target >= 0 && target < 9.2e18) || target != std::floor(target)) return -1;
        return static_cast<std::int64_t>(target);
    }
    int overflow = 0;
    const long long target = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // Negative or overflowing integers equal no count.
    return overflow != 0 || target < 0 ? -1 : target;
}

std::optional<kernels::Priority> priority_in_text(nb::handle value, bool with_remote) {
    if (!PyUnicode_CheckExact(value.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) {
        // The UTF-8 error is cleared so that the caller sees only nullopt.
        PyErr_Clear();
        return std::nullopt;
    }
    // The view keeps the full size, so a text with a NUL inside differs from every name.
    const std::string_view text(data, static_cast<std::size_t>(size));
    return kernels::priority_named(with_remote, [&](std::string_view name, std::size_t) { return name == text; });
}

std::optional<QubitSet> qubit_set_of(nb::handle value) {
    // A default QubitSet stands for no list in force.
    if (value.is_none()) return QubitSet();
    if (!PyList_CheckExact(value.ptr())) return std::nullopt;
    std::vector<kernels::Qubit> qubits;
    const Py_ssize_t size = PyList_GET_SIZE(value.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
        nb::handle item = PyList_GET_ITEM(value.ptr(), i);
        std::int64_t qubit = 0;
        if (plain_integer(item, qubit)) {
            qubits.push_back(qubit);
        } else if (!PyLong_CheckExact(item.ptr())) {
            return std::nullopt;
        }  // an exact int beyond 64 bits matches no qubit
    }
    return QubitSet(std::move(qubits));
}

bool scope_enters_plainly(nb::handle value, nb::handle slice, nb::handle circuit) {
    static nb::handle nbqbits = interned("nbqbits");
    if (!qubit_set_of(value)) return false;
    if (slice.is_none()) return true;
    if (!PySlice_Check(slice.ptr())) return false;
    // The fields are read straight from the slice object, with no Python call.
    const auto* parts = reinterpret_cast<PySliceObject*>(slice.ptr());
    if (!none_or_exact_int(parts->start) || !none_or_exact_int(parts->stop) || !none_or_exact_int(parts->step)) {
        return false;
    }
    if (parts->step != Py_None && !truthy(parts->step)) return false;  // a zero step fails to resolve
    // Only an exact int count lets the slice resolve against it.
    const nb::object count = nb::borrow(circuit).attr(nbqbits);
    return PyLong_CheckExact(count.ptr());
}

// Duplicates are not checked, so registering a class twice adds it twice.
void add_record_policy(const PolicySteps& steps) { registry().push_back(steps); }

// The span views the vector itself, so a later registration may invalidate it.
std::span<const PolicySteps> record_policies() { return registry(); }

}  // namespace meldix
