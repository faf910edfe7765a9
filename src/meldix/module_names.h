#pragma once
// Names that the object model looks up in a module's namespace each time it uses them, as Python code looks up a
// global when it runs: the class a policy opens its groups with (`greedy_policy.BasicBundler`), the host functions
// the gate module calls (`gate.circ_to_np`), `_add_unfused_gate_to_circuit`, the plugin's `SinglePassWalker`, ...
// Python code may rebind one, and the next use then takes the new object: C++ asks `untouched()` before each use
// that it makes natively, and otherwise calls what the module holds now, through Python, with the arguments the
// Python call would pass.
//
// Every such name is declared once, below (`module_globals`), and registered when its module loads
// (`bind_module_names`, the one way to register one). The registry is what the records path checks
// (`all_module_names_untouched`) before it takes a circuit, so that no name is called on one path and left
// unchecked on the other. A use costs one dictionary lookup, as Python's own global lookup does, and not even that
// while the module's namespace keeps the version it had at the last lookup (where CPython tags dictionary
// versions).

#include <nanobind/nanobind.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class ModuleName {
public:
    /// `module` is the module's dotted name (for messages and the tests), `name` the global.
    constexpr ModuleName(const char* module, const char* name) : module_(module), name_(name) {}
    ModuleName(const ModuleName&) = delete;
    ModuleName& operator=(const ModuleName&) = delete;

    /// Whether the module holds its original object under the name (true for a module not loaded yet).
    bool untouched() const {
#if PY_VERSION_HEX < 0x030C0000
        // A namespace's version tag changes with each change to it and is never reused: one that still has the tag
        // seen when the name last held its original holds it still. Saves the lookup on every use of a hot name.
        if (namespace_ && reinterpret_cast<PyDictObject*>(namespace_)->ma_version_tag == untouched_at_) return true;
#endif
        return look_up();
    }
    /// For a name of a bound class: whether calling it would build the class as C++ builds it directly: the name
    /// is untouched and Python code replaced nothing of the class's construction (its `__init__`).
    bool constructs_natively() const;
    /// The object the module holds under the name now; NameError, as for a Python global, when there is none.
    nb::object get() const;
    /// get(), without the lookup while the name is untouched.
    nb::object current() const { return untouched() && original_ ? nb::borrow(original_) : get(); }
    /// The original object; invalid before the module is loaded.
    nb::handle original() const { return original_; }

    const char* module() const { return module_; }
    const char* name() const { return name_; }

private:
    friend void bind_module_names(nb::handle module, std::initializer_list<const ModuleName*> names);

    /// Registers the name with the namespace of the loaded module `module` and the object it holds under the name
    /// now, the original.
    void bind(nb::handle module) const;
    /// untouched(), by a lookup in the namespace.
    bool look_up() const;

    const char* module_;
    const char* name_;
    mutable PyObject* namespace_ = nullptr;  ///< the module's dict, held for the life of the process
    mutable PyObject* key_ = nullptr;        ///< interned
    mutable PyObject* original_ = nullptr;   ///< held for the life of the process
    mutable std::uint64_t untouched_at_ = 0;  ///< the namespace's version tag when last seen untouched (0: none)
};

/// Every name, module by module, in the order each module binds them.
namespace module_globals {

namespace gate {
constexpr const char* kModule = "vantle.meldix.gate";
inline const ModuleName Circuit{kModule, "Circuit"};
inline const ModuleName circ_to_np{kModule, "circ_to_np"};
inline const ModuleName ctrl{kModule, "ctrl"};
inline const ModuleName extract_one_ctrl{kModule, "extract_one_ctrl"};
inline const ModuleName np_to_circ{kModule, "np_to_circ"};
inline const ModuleName datamodel{kModule, "datamodel"};
inline const ModuleName is_diagonal{kModule, "is_diagonal"};
inline const ModuleName GateBuilderException{kModule, "GateBuilderException"};
inline const ModuleName Gate{kModule, "Gate"};
}  // namespace gate

/// The host's data model, which the gate module reads as `datamodel.<name>` (see datamodel_attribute).
namespace datamodel {
constexpr const char* kModule = "vantle.comm.datamodel.ttypes";
inline const ModuleName Op{kModule, "Op"};
inline const ModuleName OpType{kModule, "OpType"};
inline const ModuleName GateDefinition{kModule, "GateDefinition"};
}  // namespace datamodel

namespace crawler {
constexpr const char* kModule = "vantle.meldix.crawlers.crawler";
inline const ModuleName GateBuilder{kModule, "GateBuilder"};
inline const ModuleName CircuitBuilder{kModule, "CircuitBuilder"};
}  // namespace crawler

namespace single_pass_walker {
inline const ModuleName ops_iterate{"vantle.meldix.crawlers.single_pass_walker", "ops_iterate"};
}  // namespace single_pass_walker

namespace greedy_policy_base {
inline const ModuleName add_unfused_gate_to_circuit{"vantle.meldix.strategies.greedy_policy_base",
                                                    "_add_unfused_gate_to_circuit"};
}  // namespace greedy_policy_base

namespace greedy_policy {
inline const ModuleName BasicBundler{"vantle.meldix.strategies.greedy_policy", "BasicBundler"};
}  // namespace greedy_policy

namespace fenced_greedy_policy {
inline const ModuleName PartialBasicBundler{"vantle.meldix.strategies.fenced_greedy_policy", "_PartialBasicBundler"};
}  // namespace fenced_greedy_policy

namespace linear_policy {
inline const ModuleName BasicBundler{"vantle.meldix.strategies.linear_policy", "BasicBundler"};
}  // namespace linear_policy

namespace neighbour_policy {
constexpr const char* kModule = "vantle.meldix.strategies.neighbour_policy";
inline const ModuleName AdjacentGrouper{kModule, "AdjacentGrouper"};
inline const ModuleName meldix_pass{kModule, "meldix_pass"};
}  // namespace neighbour_policy

namespace phase_policy {
inline const ModuleName DiagonalGrouper{"vantle.meldix.strategies.phase_policy", "DiagonalGrouper"};
}  // namespace phase_policy

namespace guarded_policy {
constexpr const char* kModule = "vantle.meldix.strategies.guarded_policy";
inline const ModuleName target_qbits{kModule, "_target_qbits"};
inline const ModuleName ctrl_qbits{kModule, "_ctrl_qbits"};
inline const ModuleName ControlGrouper{kModule, "ControlGrouper"};
}  // namespace guarded_policy

namespace plugin {
constexpr const char* kModule = "vantle.meldix.plugin";
inline const ModuleName Batch{kModule, "Batch"};
inline const ModuleName Job{kModule, "Job"};
inline const ModuleName ThriftJob{kModule, "ThriftJob"};
inline const ModuleName SinglePassWalker{kModule, "SinglePassWalker"};
inline const ModuleName GateBuilderException{kModule, "GateBuilderException"};
inline const ModuleName PluginException{kModule, "PluginException"};
}  // namespace plugin

}  // namespace module_globals

/// datamodel_attribute, where a name was rebound.
nb::object replaced_datamodel_attribute(const ModuleName& attribute);

/// `datamodel.<name>` as the gate module's code reads it: the attribute of whatever module the gate module binds
/// as `datamodel` now, `attribute` naming it on the host's own.
inline nb::object datamodel_attribute(const ModuleName& attribute) {
    if (module_globals::gate::datamodel.untouched() && attribute.untouched() && attribute.original().is_valid()) {
        return nb::borrow(attribute.original());
    }
    return replaced_datamodel_attribute(attribute);
}

/// Registers `names` with `module`, the loaded module that binds them, each with the object it holds under the name
/// now, the original; a module's initialisation calls it once it has bound the names.
void bind_module_names(nb::handle module, std::initializer_list<const ModuleName*> names);

/// Whether every registered name holds its original object.
bool all_module_names_untouched();

/// Every registered name, in the order registered.
const std::vector<const ModuleName*>& module_names();

}  // namespace MELDIX_EXPORT meldix
