#pragma once
// The plugin's native path: a circuit compiled on gate records (circuit_records.h, kernels/gate_record.h)
// instead of Python gate objects, with the built-in policies' algorithms run in C++ from start to end.
//
// The path decides whether it takes a circuit before it runs any Python code of the input. It takes a circuit only
// when no Python code could tell the two paths apart: the plugin is exactly MeldixPlugin, its strategy list an exact
// list of exact built-in policies whose options are plain values, Python code replaced nothing that the objects'
// path would call or read (overrides.h: is_untouched; module_names.h; the host's record classes), and the circuit
// holds exact host records of plain values (circuit_records.h). Everything else goes to the objects' path untouched.
//
// It then runs the steps of the objects' path in their order: the policies' scopes entered, the circuit read and
// converted, every policy's pass, the scopes left, the circuit written. Each option is read once, inside the scopes,
// checked and kept as a native value. Where a conversion runs Python code of the input (matrix data that is not
// plain numbers), that code may change anything decided: everything is decided again after it, and where the
// decision no longer holds, the objects' walker goes on from that operation (hand_over.h), so that the compile
// still makes every call on the input when the objects' path alone would make it. A change made by another thread,
// or by a finalizer, while host code runs has no defined moment in a compile: it counts as made after it.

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
