#pragma once
// Plain submodules, their __all__ lists, module functions and exception types.
// A submodule's functions are one table, each row naming the implementation,
// the function's name, its parameters and its description:
//
//   py::add_functions(module, {
//       py::function<&root_id>("root_id", {"root"}, "Derive a structured root CID from a JSON root record."),
//       py::function<&unit_id>("unit_id", {"unit"}, "Admit a JSON unit and return its derivation CID."),
//   });

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/python/call.hpp"
#include "platform/python/class.hpp"
#include "platform/python/exception.hpp"
#include "platform/python/guard.hpp"
#include "platform/python/once.hpp"

namespace vorn::py {

// A new plain module named `name`; it is entered nowhere else (not in sys.modules).
Result<Ref> new_module(const char* name);

// Appends `name` to the module's __all__ (creating the list when absent; an
// __all__ that is not a list is a TypeError), then sets the attribute.
Status add(PyObject* module, const char* name, Ref value);

// Adds a submodule to `parent` under the part of its __name__ after the last dot.
Status attach_submodule(PyObject* parent, Ref submodule);

// Creates the plain module `name` with an empty __all__ and attaches it to `parent`.
Status attach_empty_submodule(PyObject* parent, const char* name);

namespace detail {
Status add_class(PyObject* module, const char* name, Result<PyTypeObject*> type);
}  // namespace detail

// Adds each class Defs under its class name, in order, creating its type
// object on first use; stops at the first failure.
template <class... Defs>
Status add_classes(PyObject* module) {
  Status added;
  ((added = detail::add_class(module, short_class_name(Defs::name), type_object<Defs>())) && ...);
  return added;
}

// Adds exception type E under `name`.
template <class E>
Status add_exception(PyObject* module, const char* name) {
  return add(module, name, Ref::borrow(exception_object<E>()));
}

// A module function's method record, made once per process by `function`.
struct Function {
  PyMethodDef* def;
};

// The module function `name` implemented by `Impl`, with the parameters and
// description of its row.
template <auto Impl>
Function function(const char* name, ParamsOf<function_args<Impl>> params = {}, std::string_view description = "",
                  CausePolicy cause_policy = CausePolicy::chain_original) {
  struct Entry {
    std::string doc;
    PyMethodDef def;
  };
  const Signature& signature = Bound<void, Impl, function_args<Impl>>::bind(nullptr, name, params, cause_policy);
  static Immortal<Entry> entry{Entry{docstring(signature, Receiver::none, name, description), PyMethodDef{}}};
  if (entry->def.ml_name == nullptr) entry->def = detail::unbound_entry<void, Impl>(name, entry->doc.c_str(), 0);
  return Function{&entry->def};
}

// Adds the functions in order, each a built-in function bound to `module`
// (its __module__ is the module's __name__) and appended to __all__.
Status add_functions(PyObject* module, std::initializer_list<Function> functions);

}  // namespace vorn::py
