#pragma once
// The host framework's records and matrix conversions, bound once when the gate module loads.

#include <nanobind/nanobind.h>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

struct Host {
    nb::object Circuit;         ///< vantle.core.Circuit
    nb::object circ_to_np;      ///< vantle.core.circuit_builder.matrix_util.circ_to_np
    nb::object np_to_circ;      ///< vantle.core.circuit_builder.matrix_util.np_to_circ
    nb::object datamodel;       ///< vantle.comm.datamodel.ttypes
    nb::object Op;              ///< datamodel.Op
    nb::object OpType;          ///< datamodel.OpType
    nb::object GATETYPE;        ///< OpType.GATETYPE, read once: it is compared with every operation
    nb::object GateDefinition;  ///< datamodel.GateDefinition
};

/// Imports the host modules in the order the gate module binds them; fails when one is missing.
void bind_host();

/// The bound host names; bind_host() must have run.
const Host& host();

}  // namespace meldix
