#pragma once
// Plain submodules, their __all__ lists, module functions and exception types.

#include <string_view>

#include "platform/python/call.hpp"
#include "platform/python/class.hpp"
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

// Adds class Def under its class name.
template <class Def>
Status add_class(PyObject* module) {
  auto type = type_object<Def>();
  if (!type) return std::unexpected(std::move(type.error()));
  static constexpr std::string_view short_name = short_class_name(Def::name);
  static const std::string attribute(short_name);
  return add(module, attribute.c_str(), Ref::borrow(reinterpret_cast<PyObject*>(*type)));
}

// An exception type created once per process in `cell`, derived from `base`,
// with the qualified name `qualified_name` and no docstring. A failure to
// create it is a panic.
PyObject* exception_type(OnceCell<Ref>& cell, const char* qualified_name, PyObject* base);

namespace detail {

template <const Signature& S, auto Impl>
PyObject* function_fastcall(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return unbound_fastcall<S, Impl>(nullptr, args, nargsf, kwnames);
}

}  // namespace detail

// The method record of module function Impl with parameters S, built once.
template <const Signature& S, auto Impl>
PyMethodDef& function_def(std::string_view description) {
  struct Entry {
    std::string doc;
    PyMethodDef def;
  };
  static Immortal<Entry> entry{Entry{docstring(S, Receiver::none, S.name, description), PyMethodDef{}}};
  if (entry->def.ml_name == nullptr) {
    if constexpr (S.params.empty()) {
      entry->def = PyMethodDef{S.name, as_cfunction(&detail::unbound_noargs<Impl>), METH_NOARGS,
                               entry->doc.c_str()};
    } else {
      entry->def = PyMethodDef{S.name, as_cfunction(&detail::function_fastcall<S, Impl>),
                               METH_FASTCALL | METH_KEYWORDS, entry->doc.c_str()};
    }
  }
  return entry->def;
}

// Adds a built-in function bound to `module` (its __module__ is the module's __name__).
Status add_function(PyObject* module, PyMethodDef& def);

}  // namespace vorn::py
