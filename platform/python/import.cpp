/*
 * Wraps two module lookups, turning each failed C API call into the interpreter's fetched error.
 */
#include "platform/python/import.hpp"

namespace vorn::py {

Result<Ref> imported_module(const char* name) {
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text) return fail_fetched();
  Ref module = Ref::steal(PyImport_GetModule(text.get()));
  // Null with no error pending means not yet imported: the empty Ref is a success.
  if (!module && PyErr_Occurred()) return fail_fetched();
  return module;
}

Result<Ref> module_attribute(const char* module, const char* attribute) {
  Ref imported = Ref::steal(PyImport_ImportModule(module));
  if (!imported) return fail_fetched();
  Ref value = Ref::steal(PyObject_GetAttrString(imported.get(), attribute));
  if (!value) return fail_fetched();
  return value;
}

}  // namespace vorn::py
