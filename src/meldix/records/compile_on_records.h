#pragma once
// The plugin's native path: a circuit compiled on gate records (circuit_records.h, kernels/gate_record.h)
// instead of Python gate objects, with the built-in policies' algorithms run in C++ from start to end.
//
// Taken only when no Python code could tell the two paths apart: the plugin is exactly MeldixPlugin, its
// strategy list an exact list of exact built-in policies, and Python code replaced nothing that the objects'
// path would call or read on them, on the groupers they open, on the gates, the gate builder or the walker
// (overrides.h: is_untouched). Everything else, and any input the records cannot represent or any error on
// the way, is left to the objects' path, which then does the whole compile as it always does: the input is
// never changed, so nothing needs undoing beyond the policies' per-circuit scopes, which are left as usual.

#include <nanobind/nanobind.h>

#include <optional>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// The compiled circuit, made on records, or nothing when the objects' path must do the compile. `plugin_class`
/// is MeldixPlugin, `walker_class` the walker the objects' path would build.
std::optional<nb::object> compile_on_records(nb::handle plugin_class, nb::handle walker_class, nb::handle self,
                                             nb::handle circuit);

}  // namespace MELDIX_EXPORT meldix
