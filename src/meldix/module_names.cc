/*
 * Binds each declared module global to its module's namespace dict when the module loads, keeping
 * references to that dict and to the original object, and adds it to a registry that lives as long
 * as the process. A name counts as untouched while the dict entry is the original object itself;
 * on versions before 3.12 the dict's version tag is saved at each successful check so that
 * untouched() can skip the lookup. get() reads the current entry, raising as Python does for a
 * missing global. The datamodel helper reads a rebound attribute through whatever module is now
 * bound as `datamodel`.
 */
#include "meldix/module_names.h"

#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix {

namespace {

// Lives as long as the process: names point into modules that are never unloaded.
std::vector<const ModuleName*>& registry() {
    static auto* names = new std::vector<const ModuleName*>();
    return *names;
}

}  // namespace

void ModuleName::bind(nb::handle module) const {
    // Binding is idempotent: a name that is already bound keeps its first original and is not
    // registered a second time.
    if (namespace_) return;
    PyObject* dict = PyModule_GetDict(module.ptr());  // borrowed
    if (!dict) throw nb::python_error();
    key_ = interned(name_).ptr();
    PyObject* value = PyDict_GetItemWithError(dict, key_);
    if (!value) {
        // A null result with no error set means the key is absent, so an AttributeError naming the
        // module and the global is raised.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_AttributeError, "module %s binds no %s", module_, name_);
        throw nb::python_error();
    }
    // These references are never released, matching the registry's process lifetime.
    namespace_ = Py_NewRef(dict);
    original_ = Py_NewRef(value);
    registry().push_back(this);
}

bool ModuleName::look_up() const {
    // A name whose module has not loaded counts as untouched.
    if (!namespace_) return true;
#if PY_VERSION_HEX < 0x030C0000
    // The tag is read before the lookup: if the lookup changes the namespace, the saved tag is
    // already out of date and the next untouched() looks up again.
    const std::uint64_t version = reinterpret_cast<PyDictObject*>(namespace_)->ma_version_tag;
#endif
    PyObject* value = PyDict_GetItemWithError(namespace_, key_);
    if (!value && PyErr_Occurred()) throw nb::python_error();
    // Compared by identity: rebinding to an equal but different object, or deleting the name,
    // counts as touched.
    if (value != original_) return false;
#if PY_VERSION_HEX < 0x030C0000
    untouched_at_ = version;
#endif
    return true;
}

bool ModuleName::constructs_natively() const {
    static nb::handle init = interned("__init__");
    if (!untouched()) return false;
    return !original_ || reaches_native(reinterpret_cast<PyTypeObject*>(original_), init);
}

nb::object ModuleName::get() const {
    if (!namespace_) {
        PyErr_Format(PyExc_RuntimeError, "module %s is not loaded", module_);
        throw nb::python_error();
    }
    PyObject* value = PyDict_GetItemWithError(namespace_, key_);
    if (!value) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name_);
        throw nb::python_error();
    }
    // Turns the dict's borrowed reference into an owned object, so the caller keeps it alive after
    // later rebinding.
    return nb::borrow(value);
}

void bind_module_names(nb::handle module, std::initializer_list<const ModuleName*> names) {
    for (const ModuleName* name : names) name->bind(module);
}

bool all_module_names_untouched() {
    // A copy: a lookup may run code that loads a module, which registers more names.
    const std::vector<const ModuleName*> names = registry();
    for (const ModuleName* name : names) {
        if (!name->untouched()) return false;
    }
    return true;
}

const std::vector<const ModuleName*>& module_names() { return registry(); }

nb::object replaced_datamodel_attribute(const ModuleName& attribute) {
    // While `datamodel` is not rebound, the attribute's own tracking applies; otherwise the
    // attribute is read by name from the replacement module.
    if (module_globals::gate::datamodel.untouched()) return attribute.current();
    const nb::object replaced = module_globals::gate::datamodel.get();
    return replaced.attr(attribute.name());
}

}  // namespace meldix
