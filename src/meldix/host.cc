/*
 * Holds one process-wide Host record of Python objects from the host framework and fills it one
 * group at a time. Each bind function returns early when its group's marker field is already
 * valid. Otherwise it imports the modules it needs, and a failed import or attribute lookup throws
 * out of the call. The marker is assigned last, so a bind that threw part way leaves the marker
 * unset and the whole group is imported again next time. host() hands out a read-only view of the
 * same record.
 */
#include "meldix/host.h"

namespace meldix {

namespace {

// Lives as long as the interpreter: the names are used until its very end.
Host& bound() {
    // Allocated once and never freed, so no nb::object destructor runs during static destruction.
    static auto* names = new Host();
    return *names;
}

nb::object import(const char* module) { return nb::module_::import_(module); }

}  // namespace

void bind_host_gate_model() {
    Host& names = bound();
    // Circuit is this group's marker: it stays invalid until every other field of the group has
    // been set.
    if (names.Circuit.is_valid()) return;
    import("numpy");
    nb::object core = import("vantle.core");
    nb::object matrix_util = import("vantle.core.circuit_builder.matrix_util");
    nb::object datamodel = import("vantle.comm.datamodel.ttypes");
    names.circ_to_np = matrix_util.attr("circ_to_np");
    names.ctrl = matrix_util.attr("ctrl");
    names.extract_one_ctrl = matrix_util.attr("extract_one_ctrl");
    names.np_to_circ = matrix_util.attr("np_to_circ");
    names.datamodel = datamodel;
    names.Op = datamodel.attr("Op");
    names.OpType = datamodel.attr("OpType");
    names.GateDefinition = datamodel.attr("GateDefinition");
    names.Matrix = datamodel.attr("Matrix");
    names.Circuit = core.attr("Circuit");  // last: it marks the group as bound
}

void bind_host_iteration() {
    Host& names = bound();
    if (names.ops_iterate.is_valid()) return;
    nb::object ops_iterate = import("vantle.core.circuit_iterator").attr("ops_iterate");
    // Only a plain Python function has a code object here; for any other callable ops_iterate_code
    // stays invalid. nb::borrow takes its own reference to the borrowed pointer.
    if (PyFunction_Check(ops_iterate.ptr())) names.ops_iterate_code = nb::borrow(PyFunction_GET_CODE(ops_iterate.ptr()));
    names.ops_iterate = std::move(ops_iterate);  // last: it marks the group as bound
}

void bind_host_plugin() {
    Host& names = bound();
    // PluginException is this group's marker and is assigned last.
    if (names.PluginException.is_valid()) return;
    nb::object core = import("vantle.core");
    names.Batch = core.attr("Batch");
    names.Job = core.attr("Job");
    names.AbstractPlugin = import("vantle.core.plugins").attr("AbstractPlugin");
    names.ThriftJob = import("vantle.comm.shared.ttypes").attr("Job");
    names.PluginException = import("vantle.comm.exceptions.ttypes").attr("PluginException");
}

// Fields of a group whose bind function has not yet run are invalid objects.
const Host& host() { return bound(); }

}  // namespace meldix
