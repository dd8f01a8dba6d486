/*
 * Builds plain modules and fills them. new_module makes a module that is not entered in
 * sys.modules. add records each name in __all__ and then sets the attribute, and attach_submodule,
 * add_class and add_functions all go through it, so members appear in __all__ in the order they
 * are added. claim_class binds a class to one ordinary error, and add_functions writes the
 * submodule's ordinary error into each function's slot before making its object. Python failures
 * come back as Status; a class claimed by two ordinary errors throws.
 */
#include "platform/python/module.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace vorn::py {

Result<Ref> new_module(const char* name) {
  Ref module = Ref::steal(PyModule_New(name));
  if (!module) return fail_fetched();
  return module;
}

Status add(PyObject* module, const char* name, Ref value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // An AttributeError only means there is no __all__ yet. Any other failure of the lookup is
    // passed up.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail_fetched();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all) return fail_fetched();
    // The new list is set on the module before anything is appended, so the append below changes
    // the module's own __all__.
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fail_fetched();
  } else if (!PyList_Check(all.get())) {
    // Refused before anything is appended or set.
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
  // Keeps the part after the last dot: "vorn.frame" becomes "frame", and a name with no dot is
  // kept whole.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  // The temporary std::string lives to the end of the full expression, so its c_str() stays valid
  // for the whole call to add.
  return add(parent, std::string(name).c_str(), std::move(submodule));
}

Status detail::add_class(PyObject* module, const char* name, Result<PyTypeObject*> type) {
  // A type that could not be created passes its error on, and nothing is added.
  if (!type) return std::unexpected(std::move(type.error()));
  // A new reference, since the module keeps the type as its attribute.
  return add(module, name, Ref::borrow(reinterpret_cast<PyObject*>(*type)));
}

void detail::claim_class(ErrorType& claimed, ErrorType ordinary_error, const char* class_name) {
  // nullptr means unclaimed. Claiming again with the same ordinary error is allowed.
  if (claimed != nullptr && claimed != ordinary_error) {
    throw std::logic_error(fmt::format("class `{}` is added to submodules of two ordinary errors", class_name));
  }
  claimed = ordinary_error;
}

Status add_functions(const Submodule& submodule, std::initializer_list<Function> functions) {
  PyObject* module = submodule.get();
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return fail_fetched();
  for (const Function& function : functions) {
    *function.ordinary_error = submodule.ordinary_error();
    // The module is the function's self, and its __name__ becomes the function's __module__.
    Ref object = Ref::steal(PyCFunction_NewEx(function.def, module, module_name.get()));
    if (!object) return fail_fetched();
    // Stops at the first failure; functions added before it stay on the module.
    if (auto added = add(module, function.def->ml_name, std::move(object)); !added) return added;
  }
  return {};
}

}  // namespace vorn::py
