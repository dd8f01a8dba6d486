#pragma once
// Calling a native implementation with converted arguments: the shared core of
// functions, methods and constructors, and the parameter lists of their rows.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/python/convert.hpp"
#include "platform/python/guard.hpp"
#include "platform/python/signature.hpp"

namespace vorn::py {

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

// Drops the first element type of a tuple (the receiver of a method).
template <class Tuple>
struct tail;
template <class First, class... Rest>
struct tail<std::tuple<First, Rest...>> {
  using type = std::tuple<Rest...>;
};

// The arguments Python supplies to implementation Impl: all of them, or all
// but the receiver of a method.
template <auto Impl>
using function_args = typename FnTraits<decltype(Impl)>::args;
template <auto Impl>
using method_args = typename tail<function_args<Impl>>::type;

// The parameter list of a member as its row writes it: a braced list of names,
// each optionally paired with the Python text of its default, for instance
// `{"kind", {"seq", "None"}}`; `{}` (or nothing) for a member without
// parameters. It is checked while compiling against the implementation's
// argument types A...: one entry per argument, required parameters first,
// and a default only where the type accepts an omitted argument.
template <class... A>
class ParamList {
 public:
  consteval ParamList()
    requires(sizeof...(A) == 0)
  {}
  consteval ParamList(std::initializer_list<Param> list) : items(checked(list)) {}

  std::array<Param, sizeof...(A)> items{};

 private:
  static consteval std::array<Param, sizeof...(A)> checked(std::initializer_list<Param> list) {
    if (list.size() != sizeof...(A)) throw "the parameter list and the implementation's arguments differ in length";
    constexpr bool omittable[] = {accepts_omitted<std::decay_t<A>>..., false};
    std::array<Param, sizeof...(A)> out{};
    bool defaults_began = false;
    std::size_t index = 0;
    for (const Param& param : list) {
      if (param.name == nullptr) throw "a parameter needs a name";
      const bool has_default = param.default_text != nullptr;
      if (has_default && !omittable[index]) throw "a parameter with a default needs a type that accepts omission";
      if (!has_default && defaults_began) throw "required parameters come before those with defaults";
      defaults_began = has_default;
      out[index++] = param;
    }
    return out;
  }
};

template <class Tuple>
struct param_list_for;
template <class... A>
struct param_list_for<std::tuple<A...>> {
  using type = ParamList<A...>;
};
template <class Args>
using ParamsOf = typename param_list_for<Args>::type;

// Where the parameter list of member Impl of Owner (a class definition, or
// void for module functions) lives once its row has been read. The wrappers
// read it only to match keywords and to word their errors.
template <class Owner, auto Impl, class Args>
struct Bound {
  static inline std::array<Param, std::tuple_size_v<Args>> params{};
  static inline Signature signature{};
  // A module function's submodule's ordinary error, set when the function is
  // added to it (members of classes find theirs by their class).
  static inline ErrorType ordinary_error = nullptr;

  // Records the row. Building a module again finds the same row; one
  // implementation under two names is refused.
  static const Signature& bind(const char* owner, const char* name, const ParamsOf<Args>& list,
                               CausePolicy cause_policy) {
    if (signature.name == nullptr) {
      params = list.items;
      signature = Signature{owner, name, params, cause_policy};
    } else if (std::string_view(signature.name) != name) {
      bound_twice(signature.name, name);
    }
    return signature;
  }
};

// The method-table entry type for any of CPython's calling conventions; going
// through void(*)() states that the cast is deliberate.
template <class F>
PyCFunction as_cfunction(F* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

template <class T>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<std::expected<T, Error>> = true;

// Turns what an implementation returned into a new reference: plain values
// and Result<T> are both accepted; Result<void> means None.
template <class R>
Result<PyObject*> finish(R&& returned) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (is_result<Plain>) {
    if (!returned) return std::unexpected(std::move(returned.error()));
    using Value = typename Plain::value_type;
    if constexpr (std::is_void_v<Value>) {
      return IntoPy<None>::convert(None{});
    } else {
      return IntoPy<std::remove_cvref_t<Value>>::convert(std::move(*returned));
    }
  } else {
    return IntoPy<Plain>::convert(std::forward<R>(returned));
  }
}

// What the first pass over the arguments keeps of argument type T: what a
// two-step converter took, or the value itself.
template <class T>
struct Taken {
  using type = T;
};
template <TwoStep T>
struct Taken<T> {
  using type = typename FromPy<T>::Taken;
};

// Converts raw[i] for each parameter and calls `call` with the values; `call`
// returns Result<PyObject*>. Every argument is taken in parameter order, then
// those of two-step converters are read in parameter order (convert.hpp); the
// first failure is rewritten by argument_error.
template <class ArgsTuple, class Call>
[[gnu::always_inline]] inline Result<PyObject*> convert_and_call(const Signature& signature, PyObject* const* raw,
                                                            Call&& call) {
  constexpr std::size_t count = std::tuple_size_v<ArgsTuple>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Result<PyObject*> {
    std::tuple<std::optional<typename Taken<std::decay_t<std::tuple_element_t<I, ArgsTuple>>>::type>...> taken;
    std::optional<Error> error;
    [[maybe_unused]] auto fail_at = [&](std::size_t index, Error failure) {
      error.emplace(argument_error(signature, signature.params[index].name, std::move(failure)));
      return false;
    };
    [[maybe_unused]] auto take_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) -> bool {
      using T = std::decay_t<std::tuple_element_t<K, ArgsTuple>>;
      auto converted = [&] {
        if constexpr (TwoStep<T>) return FromPy<T>::take(raw[K]);
        else return FromPy<T>::extract(raw[K]);
      }();
      if (!converted) return fail_at(K, std::move(converted.error()));
      std::get<K>(taken).emplace(std::move(*converted));
      return true;
    };
    if (!(take_one(std::integral_constant<std::size_t, I>{}) && ...)) return std::unexpected(std::move(*error));
    if constexpr ((TwoStep<std::decay_t<std::tuple_element_t<I, ArgsTuple>>> || ...)) {
      std::tuple<std::optional<std::decay_t<std::tuple_element_t<I, ArgsTuple>>>...> values;
      auto read_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) -> bool {
        using T = std::decay_t<std::tuple_element_t<K, ArgsTuple>>;
        if constexpr (TwoStep<T>) {
          auto value = FromPy<T>::read(std::move(*std::get<K>(taken)));
          if (!value) return fail_at(K, std::move(value.error()));
          std::get<K>(values).emplace(std::move(*value));
        } else {
          std::get<K>(values).emplace(std::move(*std::get<K>(taken)));
        }
        return true;
      };
      if (!(read_one(std::integral_constant<std::size_t, I>{}) && ...)) return std::unexpected(std::move(*error));
      return call(std::move(*std::get<I>(values))...);
    } else {
      return call(std::move(*std::get<I>(taken))...);
    }
  }(std::make_index_sequence<count>{});
}

}  // namespace vorn::py
