// The extension module's only exported entry. CPython creates the module
// object itself (multi-phase initialisation) and then runs the one execution
// step, which builds the submodules.

#include "module-entry/src/entry.hpp"

namespace {

int exec_vorn_agent(PyObject* module) { return vorn::entry::execute(module, vorn::entry::standard_builders()); }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_vorn_agent)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_vorn_agent",  // m_name
    "",             // m_doc: present and empty
    0,              // m_size: no module state
    nullptr,        // m_methods
    slots,
    nullptr,  // m_traverse
    nullptr,  // m_clear
    nullptr,  // m_free
};

}  // namespace

PyMODINIT_FUNC PyInit__vorn_agent() { return PyModuleDef_Init(&definition); }
