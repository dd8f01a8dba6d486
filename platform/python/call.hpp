#pragma once
// Calling a native implementation with converted arguments: the shared core of
// functions, methods and constructors.

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/python/convert.hpp"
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

// Converts raw[i] for each parameter in order (stopping at the first failure,
// which is rewritten by argument_error) and calls `call` with the values;
// `call` returns Result<PyObject*>.
template <const Signature& S, class ArgsTuple, class Call>
Result<PyObject*> convert_and_call(PyObject* const* raw, Call&& call) {
  constexpr std::size_t count = std::tuple_size_v<ArgsTuple>;
  static_assert(S.params.size() == count, "the parameter list and the implementation's arguments differ in length");
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Result<PyObject*> {
    std::tuple<std::optional<std::decay_t<std::tuple_element_t<I, ArgsTuple>>>...> values;
    std::optional<Error> error;
    [[maybe_unused]] auto convert_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) -> bool {
      using T = std::decay_t<std::tuple_element_t<K, ArgsTuple>>;
      static_assert(S.params[K].default_text == nullptr || accepts_omitted<T>,
                    "a parameter with a default needs a type that accepts omission");
      auto converted = FromPy<T>::extract(raw[K]);
      if (!converted) {
        error.emplace(argument_error(S, S.params[K].name, std::move(converted.error())));
        return false;
      }
      std::get<K>(values).emplace(std::move(*converted));
      return true;
    };
    if (!(convert_one(std::integral_constant<std::size_t, I>{}) && ...)) return std::unexpected(std::move(*error));
    return call(std::move(*std::get<I>(values))...);
  }(std::make_index_sequence<count>{});
}

// Drops the first element type of a tuple (the receiver of a method).
template <class Tuple>
struct tail;
template <class First, class... Rest>
struct tail<std::tuple<First, Rest...>> {
  using type = std::tuple<Rest...>;
};

}  // namespace vorn::py
