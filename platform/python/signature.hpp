#pragma once
// Parameter lists of Python-callable members, declared once: argument
// matching, the TypeError texts and the text signatures all derive from them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/python/error.hpp"

namespace vorn::py {

struct Param {
  constexpr Param(const char* name_ = nullptr, const char* default_text_ = nullptr)
      : name(name_), default_text(default_text_) {}

  const char* name;
  // Python text of the default shown in the text signature ("None", "\"{}\"");
  // nullptr for a required parameter. Required parameters come first.
  const char* default_text;
};

// How the receiver appears in the text signature.
enum class Receiver { none, self, cls };

// What happens to the cause of a TypeError raised while converting an argument
// when it is rewritten into "argument '{}': {}".
enum class CausePolicy {
  chain_original,  // the new TypeError's cause is the original TypeError
  inherit_cause,   // the new TypeError takes over the original's own cause
};

// A member's parameter list with the names the texts use; filled from the
// member's row when its class or module is built.
struct Signature {
  const char* owner = nullptr;  // class name for members, nullptr for module functions
  const char* name = nullptr;   // member name; "__new__" for constructors
  std::span<const Param> params;
  CausePolicy cause_policy = CausePolicy::chain_original;

  constexpr std::size_t required_count() const {
    std::size_t count = 0;
    for (const Param& param : params) count += param.default_text == nullptr ? 1 : 0;
    return count;
  }
};

// "owner.name()" or "name()", as the argument errors name the callable.
std::string display_name(const Signature& signature);

// "name(a, b=None)", "name($self, a)" or "name($cls, a)": the first line of a
// docstring; the constructor's signature uses the class name instead.
std::string text_signature(const Signature& signature, Receiver receiver, std::string_view shown_name);

// The docstring: the text signature, a line "--", an empty line, then `description`.
std::string docstring(const Signature& signature, Receiver receiver, std::string_view shown_name,
                      std::string_view description);

Status match_arguments_slow(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject** out);

// Matches vectorcall arguments to the `Count` parameters of `signature`. `out`
// receives one borrowed object per parameter, nullptr where an optional
// parameter was omitted.
template <std::size_t Count>
[[gnu::always_inline]] inline Status match_arguments(const Signature& signature, PyObject* const* args,
                                                     Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  // The common call: every parameter given by position. The parameter list
  // itself is only read on the other paths.
  if (kwnames == nullptr && static_cast<std::size_t>(nargs) == Count) {
    for (std::size_t i = 0; i < Count; ++i) out[i] = args[i];
    return {};
  }
  return match_arguments_slow(signature, args, nargs, kwnames, out);
}

// The same for a tuple and an optional dict (the constructor slot).
Status match_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out);

// Records that one implementation was given two names: a member table that
// binds a function twice is a broken invariant.
[[noreturn]] void bound_twice(const char* first_name, const char* second_name);

// Rewrites an exact TypeError into "argument '{}': {}" for parameter `name`;
// other errors pass unchanged.
Error argument_error(const Signature& signature, const char* name, Error error);

}  // namespace vorn::py
