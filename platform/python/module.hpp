#pragma once
// Plain submodules, their __all__ lists, module functions and exception types.
// A submodule is made with its ordinary error, the exception type of the
// ordinary failures of its members' work, declared once:
//
//   auto module = py::new_submodule<py::ValueError>("frame");
//
// Its functions are one table, each row naming the implementation, the
// function's name, its parameters and its description:
//
//   py::add_functions(*module, {
//       py::function<&root_id>("root_id", {"root"}, "Derive a structured root CID from a JSON root record."),
//       py::function<&unit_id>("unit_id", {"unit"}, "Admit a JSON unit and return its derivation CID."),
//   });
//
// and every function and class added to it raises its ordinary error, with
// the text "memory exhausted", when memory runs out during a call (guard.hpp).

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

// A module whose members are being added, with its ordinary error.
class Submodule {
 public:
  Submodule(Ref module, ErrorType ordinary_error) : module_(std::move(module)), ordinary_error_(ordinary_error) {}

  PyObject* get() const { return module_.get(); }
  ErrorType ordinary_error() const { return ordinary_error_; }
  Ref release() && { return std::move(module_); }

 private:
  Ref module_;
  ErrorType ordinary_error_;
};

// A new plain submodule named `name` whose ordinary error is E.
template <class E>
Result<Submodule> new_submodule(const char* name) {
  auto module = new_module(name);
  if (!module) return std::unexpected(std::move(module.error()));
  return Submodule(std::move(*module), &exception_object<E>);
}

// Appends `name` to the module's __all__ (creating the list when absent; an
// __all__ that is not a list is a TypeError), then sets the attribute.
Status add(PyObject* module, const char* name, Ref value);

// Adds a submodule to `parent` under the part of its __name__ after the last dot.
Status attach_submodule(PyObject* parent, Ref submodule);
inline Status attach_submodule(PyObject* parent, Submodule submodule) {
  return attach_submodule(parent, std::move(submodule).release());
}

namespace detail {
Status add_class(PyObject* module, const char* name, Result<PyTypeObject*> type);
// A class's members raise the ordinary error of the submodule it is added
// to; one class in submodules of two ordinary errors is a broken invariant.
void claim_class(ErrorType& claimed, ErrorType ordinary_error, const char* class_name);
}  // namespace detail

// Adds each class Defs under its class name, in order, creating its type
// object on first use; stops at the first failure.
template <class... Defs>
Status add_classes(const Submodule& module) {
  (detail::claim_class(detail::class_ordinary_error<Defs>, module.ordinary_error(), Defs::name), ...);
  Status added;
  static_cast<void>(((added = detail::add_class(module.get(), short_class_name(Defs::name), type_object<Defs>())) && ...));
  return added;
}

// Adds exception type E under `name`.
template <class E>
Status add_exception(PyObject* module, const char* name) {
  return add(module, name, Ref::borrow(exception_object<E>()));
}

// A module function's method record, made once per process by `function`,
// and where the function keeps its submodule's ordinary error.
struct Function {
  PyMethodDef* def;
  ErrorType* ordinary_error;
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
  using Row = Bound<void, Impl, function_args<Impl>>;
  const Signature& signature = Row::bind(nullptr, name, params, cause_policy);
  static Immortal<Entry> entry{Entry{docstring(signature, Receiver::none, name, description), PyMethodDef{}}};
  if (entry->def.ml_name == nullptr) entry->def = detail::unbound_entry<void, Impl>(name, entry->doc.c_str(), 0);
  return Function{&entry->def, &Row::ordinary_error};
}

// Adds the functions in order, each a built-in function bound to `module`
// (its __module__ is the module's __name__) and appended to __all__, raising
// the module's ordinary error when memory runs out.
Status add_functions(const Submodule& module, std::initializer_list<Function> functions);

}  // namespace vorn::py
