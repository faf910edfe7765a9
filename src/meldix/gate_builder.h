#pragma once
// Host gate operations to Gate records, with a cache of converted matrices per definition key.

#include <nanobind/nanobind.h>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class GateBuilder {
public:
    GateBuilder(nb::object circuit, nb::object with_diag, nb::object with_ctrl);

    nb::object circuit;    ///< the host circuit whose operations are converted
    nb::dict matrices;     ///< definition key -> stored array, shared by every gate of that key
    nb::object with_diag;  ///< store diagonal gates as their diagonal
    nb::object with_ctrl;  ///< unwrap controlled definitions into the innermost gate and control counts

    /// A new Gate for the host operation `op`; raises GateBuilderException for an operation that is not a gate.
    nb::object create_gate(nb::handle op);

private:
    /// The cached array for `key`; on a miss, converted from the definition in `gate_dic`, which is read from
    /// `source` first when the caller has not read it yet.
    nb::object stored_matrix(nb::handle source, nb::object& gate_dic, nb::handle key, bool& diagonal);
};

/// The stored form of the definition `key` of the gate dictionary `gate_dic`, as a gate builder makes it on a
/// cache miss: the host's `circ_to_np` of the definition's `matrix` and, with `with_diag`, the vector of its
/// diagonal when that matrix is diagonal (`diagonal` is then true). Failures are the host's and `is_diagonal`'s.
nb::object convert_definition(nb::handle gate_dic, nb::handle key, bool with_diag, bool& diagonal);

/// The Python exception type GateBuilderException; created by the gate module.
nb::handle gate_builder_exception();
void set_gate_builder_exception(nb::handle type);

}  // namespace MELDIX_EXPORT meldix
