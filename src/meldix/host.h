#pragma once
// The one home of the host framework's names that the C++ code uses. Each group is imported by the module
// that first needs it, when that module loads; a missing host module or name makes the load fail.

#include <nanobind/nanobind.h>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

struct Host {
    // Gate model: bound by bind_host_gate_model(), in the order the gate module binds them.
    nb::object Circuit;           ///< vantle.core.Circuit
    nb::object circ_to_np;        ///< vantle.core.circuit_builder.matrix_util.circ_to_np
    nb::object ctrl;              ///< matrix_util.ctrl
    nb::object extract_one_ctrl;  ///< matrix_util.extract_one_ctrl
    nb::object np_to_circ;        ///< matrix_util.np_to_circ
    nb::object datamodel;         ///< vantle.comm.datamodel.ttypes
    nb::object Op;                ///< datamodel.Op
    nb::object OpType;            ///< datamodel.OpType
    nb::object GateDefinition;    ///< datamodel.GateDefinition
    nb::object Matrix;            ///< datamodel.Matrix

    // Circuit iteration: bound by bind_host_iteration().
    nb::object ops_iterate;       ///< vantle.core.circuit_iterator.ops_iterate
    nb::object ops_iterate_code;  ///< its code object when bound, for a Python function (else invalid)

    // Plugin front end: bound by bind_host_plugin().
    nb::object Batch;            ///< vantle.core.Batch
    nb::object Job;              ///< vantle.core.Job (with the class operation from_thrift)
    nb::object AbstractPlugin;   ///< vantle.core.plugins.AbstractPlugin
    nb::object ThriftJob;        ///< vantle.comm.shared.ttypes.Job, the raw wire job record
    nb::object PluginException;  ///< vantle.comm.exceptions.ttypes.PluginException
};

/// Imports numpy and the host names of the gate model.
void bind_host_gate_model();
/// Imports the host's circuit iteration.
void bind_host_iteration();
/// Imports the host names of the plugin front end.
void bind_host_plugin();

/// The bound host names; a group is set once its bind function has run.
const Host& host();

}  // namespace MELDIX_EXPORT meldix
