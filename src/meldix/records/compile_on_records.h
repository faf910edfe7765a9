#pragma once
// The plugin's native path: a circuit compiled on gate records (circuit_records.h, kernels/gate_record.h)
// instead of Python gate objects, with the built-in policies' algorithms run in C++ from start to end.
//
// The path decides whether it takes a circuit before it runs any Python code of the input, and once it has
// started it never hands over: what it meets, it raises as the objects' path would (same exception, same message).
// It takes a circuit only when no Python code could tell the two paths apart: the plugin is exactly MeldixPlugin,
// its strategy list an exact list of exact built-in policies whose options are plain values, Python code replaced
// nothing that the objects' path would call or read (overrides.h: is_untouched), and the circuit holds exact host
// records of plain values (circuit_records.h). Everything else goes to the objects' path untouched.

#include <nanobind/nanobind.h>

#include <variant>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// A circuit left to the objects' path. `conversions`, when valid, is a dict of the definitions converted already
/// (definition key -> array), which the objects' gate builder takes as its cache so that none is converted twice.
struct HandOver {
    nb::object conversions;
};

/// The compiled circuit, made on records, or the hand-over to the objects' path. `plugin_class` is MeldixPlugin.
std::variant<nb::object, HandOver> compile_on_records(nb::handle plugin_class, nb::handle self, nb::handle circuit);

}  // namespace MELDIX_EXPORT meldix
