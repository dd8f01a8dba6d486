#include "platform/python/module.hpp"

#include <stdexcept>

namespace vorn::py {

Result<Ref> new_module(const char* name) {
  Ref module = Ref::steal(PyModule_New(name));
  if (!module) return fail_fetched();
  return module;
}

Status add(PyObject* module, const char* name, Ref value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail_fetched();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all) return fail_fetched();
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fail_fetched();
  } else if (!PyList_Check(all.get())) {
    return std::unexpected(not_an_instance(all.get(), "list"));
  }
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    throw std::runtime_error("could not append __name__ to __all__");
  }
  if (PyObject_SetAttrString(module, name, value.get()) < 0) return fail_fetched();
  return {};
}

Status attach_submodule(PyObject* parent, Ref submodule) {
  const char* full_name = PyModule_GetName(submodule.get());
  if (full_name == nullptr) return fail_fetched();
  std::string_view name(full_name);
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  return add(parent, std::string(name).c_str(), std::move(submodule));
}

Status attach_empty_submodule(PyObject* parent, const char* name) {
  auto module = new_module(name);
  if (!module) return std::unexpected(std::move(module.error()));
  Ref all = Ref::steal(PyList_New(0));
  if (!all) return fail_fetched();
  if (PyObject_SetAttrString(module->get(), "__all__", all.get()) < 0) return fail_fetched();
  return attach_submodule(parent, std::move(*module));
}

PyObject* exception_type(OnceCell<Ref>& cell, const char* qualified_name, PyObject* base) {
  return cell
      .get_or_init([&] {
        Ref type = Ref::steal(PyErr_NewException(qualified_name, base, nullptr));
        if (!type) {
          PyErr_Clear();
          throw std::runtime_error("Failed to initialize new exception type.");
        }
        return type;
      })
      .get();
}

Status add_function(PyObject* module, PyMethodDef& def) {
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return fail_fetched();
  Ref function = Ref::steal(PyCFunction_NewEx(&def, module, module_name.get()));
  if (!function) return fail_fetched();
  return add(module, def.ml_name, std::move(function));
}

}  // namespace vorn::py
