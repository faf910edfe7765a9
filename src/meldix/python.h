#pragma once
// Small helpers for talking to Python from the object model: errors, truth values, instances.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// Hands the object-model library the nanobind state of the domain; each module calls it before
/// anything else (see bindings/module.h), since every shared object keeps its own pointer to it.
void attach_nanobind(nb::detail::nb_internals* state);

/// Raises `type` with `message` as a Python error.
[[noreturn]] void raise(PyObject* type, const char* message);

/// Raises AssertionError, with `message` when one is given.
[[noreturn]] void raise_assertion(const char* message = nullptr);

/// Whether `assert` statements run in this interpreter (false under `python -O`).
bool assertions_enabled();

/// Python truth value of `value`, raising what `__bool__` raises.
bool truthy(nb::handle value);

/// True when `key` is a text that starts with "_"; a key that is not text is asked through its
/// own `startswith`, so a missing key fails the way Python code would.
bool starts_with_underscore(nb::handle key);

/// `key in container`, raising what `__contains__` raises.
bool contains(nb::handle container, nb::handle key);

/// `value` as a 64-bit integer via `__index__` (TypeError or OverflowError otherwise).
std::int64_t as_int64(nb::handle value);

/// Every item of `values` (a qubit list, control counts, a shape) as a 64-bit integer.
std::vector<std::int64_t> int64_values(nb::handle values);

/// Builds a new Python instance of the bound C++ class T directly, without a Python-level call.
template <class T, class... Args>
nb::object make_instance(Args&&... args) {
    nb::object instance = nb::inst_alloc(nb::type<T>());
    new (nb::inst_ptr<T>(instance)) T(std::forward<Args>(args)...);
    nb::inst_mark_ready(instance);
    return instance;
}

}  // namespace meldix
