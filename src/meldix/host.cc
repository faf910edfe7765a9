#include "meldix/host.h"

namespace meldix {

namespace {
Host* bound = nullptr;
}

void bind_host() {
    if (bound) return;
    auto* names = new Host();  // lives as long as the interpreter
    nb::module_::import_("numpy");
    names->Circuit = nb::module_::import_("vantle.core").attr("Circuit");
    nb::module_ matrix_util = nb::module_::import_("vantle.core.circuit_builder.matrix_util");
    names->circ_to_np = matrix_util.attr("circ_to_np");
    matrix_util.attr("ctrl");
    matrix_util.attr("extract_one_ctrl");
    names->np_to_circ = matrix_util.attr("np_to_circ");
    names->datamodel = nb::module_::import_("vantle.comm.datamodel.ttypes");
    names->Op = names->datamodel.attr("Op");
    names->OpType = names->datamodel.attr("OpType");
    names->GATETYPE = names->OpType.attr("GATETYPE");
    names->GateDefinition = names->datamodel.attr("GateDefinition");
    bound = names;
}

const Host& host() { return *bound; }

}  // namespace meldix
