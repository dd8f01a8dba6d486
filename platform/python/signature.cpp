/*
 * Builds argument matching and the callable's texts from one Signature. Each matcher fills `out`
 * with the positional arguments and nullptr for the rest, places every keyword by name, then
 * checks the required parameters. The slow vectorcall matcher and the tuple/dict one share
 * place_keyword and check_required, so their errors read alike. text_signature and docstring
 * produce the "name(...)\n--\n\n" head that CPython reads as a text signature. argument_error
 * rewrites conversion TypeErrors under the parameter's name.
 */
#include "platform/python/signature.hpp"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace vorn::py {
namespace {

Error type_error(std::string message) { return Error(PyExc_TypeError, std::move(message)); }

Error too_many_positional(const Signature& signature, Py_ssize_t given) {
  const std::size_t total = signature.params.size();
  const std::size_t required = signature.required_count();
  const char* verb = given == 1 ? "was" : "were";
  // With 3 parameters, 1 of them required, and 4 given: "f() takes from 1 to 3 positional
  // arguments but 4 were given". With no defaults it reads "takes 2 positional arguments".
  if (required == total) {
    return type_error(fmt::format("{} takes {} positional arguments but {} {} given", display_name(signature),
                                  total, given, verb));
  }
  return type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                display_name(signature), required, total, given, verb));
}

Error missing_required(const Signature& signature, PyObject** out) {
  std::string names;
  std::size_t count = 0;
  std::vector<const char*> missing;
  // Collects every missing parameter, not only the first, so one error names them all.
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    if (out[i] == nullptr && signature.params[i].default_text == nullptr) missing.push_back(signature.params[i].name);
  }
  count = missing.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Two names read "'a' and 'b'"; three read "'a', 'b', and 'c'".
    if (i > 0) names += count == 2 ? " and " : (i + 1 == count ? ", and " : ", ");
    names += fmt::format("'{}'", missing[i]);
  }
  return type_error(fmt::format("{} missing {} required positional {}: {}", display_name(signature), count,
                                count == 1 ? "argument" : "arguments", names));
}

// Places one keyword argument; `name` is a str object.
Status place_keyword(const Signature& signature, PyObject* name, PyObject* value, Py_ssize_t nargs,
                     PyObject** out) {
  // A linear scan comparing the str against each ASCII parameter name.
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(name, signature.params[i].name) != 0) continue;
    // A slot already filled by position (i < nargs) or by an earlier keyword counts as a second
    // value.
    if (static_cast<Py_ssize_t>(i) < nargs || out[i] != nullptr) {
      return std::unexpected(type_error(
          fmt::format("{} got multiple values for argument '{}'", display_name(signature), signature.params[i].name)));
    }
    out[i] = value;
    return {};
  }
  // No parameter matched. Encoding the name to UTF-8 can itself fail, and that error is returned
  // instead.
  const char* text = PyUnicode_AsUTF8(name);
  if (text == nullptr) return fail_fetched();
  return std::unexpected(
      type_error(fmt::format("{} got an unexpected keyword argument '{}'", display_name(signature), text)));
}

Status check_required(const Signature& signature, PyObject** out) {
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    // At the first gap, missing_required rescans the list to name every missing parameter.
    if (out[i] == nullptr && signature.params[i].default_text == nullptr) {
      return std::unexpected(missing_required(signature, out));
    }
  }
  return {};
}

}  // namespace

std::string display_name(const Signature& signature) {
  if (signature.owner != nullptr) return fmt::format("{}.{}()", signature.owner, signature.name);
  return fmt::format("{}()", signature.name);
}

std::string text_signature(const Signature& signature, Receiver receiver, std::string_view shown_name) {
  std::string text(shown_name);
  text += '(';
  bool first = true;
  auto separate = [&] {
    if (!first) text += ", ";
    first = false;
  };
  // CPython's text-signature convention marks the receiver with "$", and inspect drops it. With
  // params a and b="None", shown name "f": "f($self, a, b=None)".
  if (receiver == Receiver::self) separate(), text += "$self";
  if (receiver == Receiver::cls) separate(), text += "$cls";
  for (const Param& param : signature.params) {
    separate();
    text += param.name;
    if (param.default_text != nullptr) {
      text += '=';
      text += param.default_text;
    }
  }
  text += ')';
  return text;
}

std::string docstring(const Signature& signature, Receiver receiver, std::string_view shown_name,
                      std::string_view description) {
  return fmt::format("{}\n--\n\n{}", text_signature(signature, receiver, shown_name), description);
}

Status match_arguments_slow(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject** out) {
  const auto total = static_cast<Py_ssize_t>(signature.params.size());
  // Too many positionals are refused before `out` is written.
  if (nargs > total) return std::unexpected(too_many_positional(signature, nargs));
  // Every slot is written, so each one not given positionally starts as nullptr.
  for (Py_ssize_t i = 0; i < total; ++i) out[i] = i < nargs ? args[i] : nullptr;
  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      // In vectorcall the keyword values follow the positional ones in `args`, so keyword k's
      // value is args[nargs + k].
      if (auto placed = place_keyword(signature, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], nargs, out); !placed) {
        return placed;
      }
    }
  }
  return check_required(signature, out);
}

Status match_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out) {
  // `args` is read with the unchecked tuple macros, so it must be a tuple.
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const auto total = static_cast<Py_ssize_t>(signature.params.size());
  if (nargs > total) return std::unexpected(too_many_positional(signature, nargs));
  for (Py_ssize_t i = 0; i < total; ++i) out[i] = i < nargs ? PyTuple_GET_ITEM(args, i) : nullptr;
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      if (auto placed = place_keyword(signature, key, value, nargs, out); !placed) return placed;
    }
  }
  return check_required(signature, out);
}

void bound_twice(const char* first_name, const char* second_name) {
  throw std::logic_error(fmt::format("one implementation is bound as both `{}` and `{}`", first_name, second_name));
}

Error argument_error(const Signature& signature, const char* name, Error error) {
  // The type is compared by identity: subclasses of TypeError and all other errors pass unchanged.
  if (error.type() != PyExc_TypeError) return error;
  Ref original = error.exception();
  // The original's text is prefixed with the parameter, for instance "argument 'unit': …".
  Ref replacement = Error(PyExc_TypeError, fmt::format("argument '{}': {}", name, error.display())).exception();
  if (signature.cause_policy == CausePolicy::chain_original) {
    // PyException_SetCause steals a reference, so release() hands over the one this Ref held.
    PyException_SetCause(replacement.get(), original.release());
  } else {
    // GetCause returns a new reference (or null), which SetCause steals. The original's cause
    // moves over, and the original itself is dropped.
    PyException_SetCause(replacement.get(), PyException_GetCause(original.get()));
  }
  return Error::from_exception(std::move(replacement));
}

}  // namespace vorn::py
