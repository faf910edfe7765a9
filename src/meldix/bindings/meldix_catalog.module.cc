// Module vantle.plugins.meldix_catalog: tells the host framework where the plugin class is. It stands alone
// (plain C API, no nanobind, no object-model library, nothing imported), so that reading it loads nothing of
// the package: the plugin module is loaded only when the host resolves the reference.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int exec_catalog(PyObject* module) {
    PyObject* importables = Py_BuildValue("{ss}", "MeldixPlugin", "vantle.meldix.plugin:MeldixPlugin");
    if (!importables) return -1;
    const int result = PyModule_AddObjectRef(module, "__tolvane_importables__", importables);
    Py_DECREF(importables);
    return result;
}

PyModuleDef_Slot catalog_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_catalog)},
    {0, nullptr},
};

PyModuleDef catalog = {
    PyModuleDef_HEAD_INIT,
    "meldix_catalog",
    "Where the host framework finds the Meldix plugin class.",
    0,
    nullptr,
    catalog_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_meldix_catalog() { return PyModuleDef_Init(&catalog); }
