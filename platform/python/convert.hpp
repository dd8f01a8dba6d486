#pragma once
// Conversions between Python objects and native values at the boundary.
// FromPy<T>::extract reads an argument (the object is borrowed and non-null);
// IntoPy<T>::convert builds a new reference from a result.
//
// A converter may read its argument in two steps, declaring
//   using Taken = ...;
//   static Result<Taken> take(PyObject*);  // the Python type: TypeError
//   static Result<T> read(Taken);          // the value: ValueError and the like
// A call takes every argument first and reads the taken ones after, each pass
// in parameter order, so that an argument of the wrong type is reported
// before a value that does not read, wherever the two stand. Values given as
// text (FromText below) are read so.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/python/error.hpp"

namespace vorn::py {

template <class T>
struct FromPy;
template <class T>
struct IntoPy;

// The bytes of a `bytes` argument, borrowed for the call.
struct Bytes {
  std::span<const std::uint8_t> data;
  std::string_view view() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

// A result to be returned as `bytes`.
struct BytesOut {
  std::string data;
};

// A parameter with a default: empty when omitted; when given (None included)
// it is converted strictly as T.
template <class T>
struct Omittable {
  std::optional<T> value;
};

// An object of any type, borrowed for the call.
struct Object {
  PyObject* object;
};

// Whether FromPy<T> accepts an omitted argument (its value then being empty).
template <class T>
inline constexpr bool accepts_omitted = false;
template <class T>
inline constexpr bool accepts_omitted<std::optional<T>> = true;
template <class T>
inline constexpr bool accepts_omitted<Omittable<T>> = true;

template <>
struct FromPy<std::string_view> {
  static Result<std::string_view> extract(PyObject* object);
};

// Whether FromPy<T> reads its argument in two steps.
template <class T>
concept TwoStep = requires { typename FromPy<T>::Taken; };

// A value given as the text of a str argument, read by the component that
// owns its type:
//   template <> struct py::FromText<frame::Cid> {
//     static py::Result<frame::Cid> parse(std::string_view text);
//   };
// so that a member declares the value itself (`frame::Cid request`); the str
// is taken with the other arguments, the text read after all of them.
template <class T>
struct FromText;

template <class T>
concept TextValue = requires(std::string_view text) {
  { FromText<T>::parse(text) } -> std::same_as<Result<T>>;
};

template <TextValue T>
struct FromPy<T> {
  using Taken = std::string_view;
  static Result<std::string_view> take(PyObject* object) { return FromPy<std::string_view>::extract(object); }
  static Result<T> read(std::string_view text) { return FromText<T>::parse(text); }
  static Result<T> extract(PyObject* object) {
    auto text = take(object);
    if (!text) return std::unexpected(std::move(text.error()));
    return read(*text);
  }
};

// The text of a value a member reads itself, once its own checks that come
// first are done; the str is taken with the other arguments.
template <TextValue T>
struct Later {
  std::string_view text;
  Result<T> read() const { return FromText<T>::parse(text); }
};

template <TextValue T>
struct FromPy<Later<T>> {
  static Result<Later<T>> extract(PyObject* object) {
    auto text = FromPy<std::string_view>::extract(object);
    if (!text) return std::unexpected(std::move(text.error()));
    return Later<T>{*text};
  }
};

// A str argument of a member that must take every str: a lone surrogate,
// which has no UTF-8 form, is read as U+FFFD, the character that stands for
// undecodable text in the module's messages. Other text is borrowed for the
// call as it lies.
class LenientText {
 public:
  std::string_view view() const { return replaced_ ? std::string_view(*replaced_) : borrowed_; }

 private:
  friend struct FromPy<LenientText>;
  std::string_view borrowed_;
  std::optional<std::string> replaced_;
};

template <>
struct FromPy<LenientText> {
  static Result<LenientText> extract(PyObject* object);
};

template <>
struct FromPy<std::string> {
  static Result<std::string> extract(PyObject* object) {
    auto text = FromPy<std::string_view>::extract(object);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
  }
};

template <>
struct FromPy<Bytes> {
  static Result<Bytes> extract(PyObject* object);
};

template <>
struct FromPy<bool> {
  static Result<bool> extract(PyObject* object);
};

template <>
struct FromPy<double> {
  static Result<double> extract(PyObject* object);
};

template <>
struct FromPy<Object> {
  static Result<Object> extract(PyObject* object) { return Object{object}; }
};

Result<unsigned long long> extract_u64(PyObject* object);
Result<long long> extract_i64(PyObject* object);
Error integer_out_of_range();

// Integers accept any object with __index__; values outside the native range
// raise OverflowError.
template <std::integral T>
  requires(!std::same_as<T, bool>)
struct FromPy<T> {
  static Result<T> extract(PyObject* object) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(unsigned long long)) {
      auto wide = extract_u64(object);
      if (!wide) return std::unexpected(std::move(wide.error()));
      return static_cast<T>(*wide);
    } else {
      auto wide = extract_i64(object);
      if (!wide) return std::unexpected(std::move(wide.error()));
      if (!std::in_range<T>(*wide)) return std::unexpected(integer_out_of_range());
      return static_cast<T>(*wide);
    }
  }
};

template <class T>
struct FromPy<std::optional<T>> {
  static Result<std::optional<T>> extract(PyObject* object) {
    if (object == nullptr || object == Py_None) return std::optional<T>();
    auto value = FromPy<T>::extract(object);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }
};

template <class T>
struct FromPy<Omittable<T>> {
  static Result<Omittable<T>> extract(PyObject* object) {
    if (object == nullptr) return Omittable<T>{};
    auto value = FromPy<T>::extract(object);
    if (!value) return std::unexpected(std::move(value.error()));
    return Omittable<T>{std::move(*value)};
  }
};

template <TwoStep T>
struct FromPy<Omittable<T>> {
  using Taken = std::optional<typename FromPy<T>::Taken>;
  static Result<Taken> take(PyObject* object) {
    if (object == nullptr) return Taken();
    auto taken = FromPy<T>::take(object);
    if (!taken) return std::unexpected(std::move(taken.error()));
    return Taken(std::move(*taken));
  }
  static Result<Omittable<T>> read(Taken taken) {
    if (!taken) return Omittable<T>{};
    auto value = FromPy<T>::read(std::move(*taken));
    if (!value) return std::unexpected(std::move(value.error()));
    return Omittable<T>{std::move(*value)};
  }
};

// Checks that `object` is a sequence other than str: lists and tuples at once,
// anything else through collections.abc.Sequence.
Status check_sequence(PyObject* object);

// Imports what the conversions use from other modules. A module's import
// calls it, so that no conversion imports later (import.hpp says why).
Status prepare_conversions();

// A sequence argument: a str is refused, the length is only a size hint, then
// every item is converted in iteration order.
template <class T>
struct FromPy<std::vector<T>> {
  static Result<std::vector<T>> extract(PyObject* object) {
    if (auto checked = check_sequence(object); !checked) return std::unexpected(std::move(checked.error()));
    std::vector<T> items;
    if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) return extract_by_index(object);
    Py_ssize_t hint = PySequence_Size(object);
    if (hint < 0) {
      PyErr_Clear();
      hint = 0;
    }
    items.reserve(static_cast<std::size_t>(std::min(hint, kReserveLimit)));
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) return fail_fetched();
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
      auto converted = FromPy<T>::extract(item.get());
      if (!converted) return std::unexpected(std::move(converted.error()));
      items.push_back(std::move(*converted));
    }
    if (PyErr_Occurred()) return fail_fetched();
    return items;
  }

 private:
  // Any length may be claimed, so it sizes the first allocation only up to
  // a bound; the vector grows past it as the items come.
  static constexpr Py_ssize_t kReserveLimit = 1024;

  // An exact list or tuple, read by index as its iterator would read it,
  // without making the iterator: a list's length is read again at every
  // step, since converting an item may run code that changes the list, and
  // each item is held while it is converted.
  static Result<std::vector<T>> extract_by_index(PyObject* object) {
    const bool list = PyList_CheckExact(object);
    const auto length = [&] { return list ? PyList_GET_SIZE(object) : PyTuple_GET_SIZE(object); };
    std::vector<T> items;
    items.reserve(static_cast<std::size_t>(std::min(length(), kReserveLimit)));
    for (Py_ssize_t i = 0; i < length(); ++i) {
      const Ref item = Ref::borrow(list ? PyList_GET_ITEM(object, i) : PyTuple_GET_ITEM(object, i));
      auto converted = FromPy<T>::extract(item.get());
      if (!converted) return std::unexpected(std::move(converted.error()));
      items.push_back(std::move(*converted));
    }
    return items;
  }
};

// ----- results -----

inline Result<PyObject*> new_reference(PyObject* object) {
  if (object == nullptr) return fail_fetched();
  return object;
}

template <>
struct IntoPy<Ref> {
  static Result<PyObject*> convert(Ref value) { return new_reference(value.release()); }
};
template <>
struct IntoPy<std::string_view> {
  static Result<PyObject*> convert(std::string_view text) {
    return new_reference(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  }
};
template <>
struct IntoPy<std::string> {
  static Result<PyObject*> convert(const std::string& text) { return IntoPy<std::string_view>::convert(text); }
};
template <>
struct IntoPy<BytesOut> {
  static Result<PyObject*> convert(const BytesOut& bytes) {
    return new_reference(PyBytes_FromStringAndSize(bytes.data.data(), static_cast<Py_ssize_t>(bytes.data.size())));
  }
};
template <>
struct IntoPy<bool> {
  static Result<PyObject*> convert(bool value) { return new_reference(PyBool_FromLong(value ? 1 : 0)); }
};
template <>
struct IntoPy<double> {
  static Result<PyObject*> convert(double value) { return new_reference(PyFloat_FromDouble(value)); }
};
template <std::integral T>
  requires(!std::same_as<T, bool>)
struct IntoPy<T> {
  static Result<PyObject*> convert(T value) {
    if constexpr (std::is_signed_v<T>) return new_reference(PyLong_FromLongLong(value));
    else return new_reference(PyLong_FromUnsignedLongLong(value));
  }
};
// Values held by a result are moved into the new objects; values read in
// place (attributes) are converted from where they lie.
template <class T>
struct IntoPy<std::optional<T>> {
  static Result<PyObject*> convert(const std::optional<T>& value) {
    if (!value) return new_reference(Py_NewRef(Py_None));
    return IntoPy<T>::convert(*value);
  }
  static Result<PyObject*> convert(std::optional<T>&& value) {
    if (!value) return new_reference(Py_NewRef(Py_None));
    return IntoPy<T>::convert(std::move(*value));
  }
};

// A new list holding `convert(item)` for each item of `items`, in order.
template <class Items, class Convert>
Result<PyObject*> new_list(Items& items, Convert convert) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return fail_fetched();
  Py_ssize_t index = 0;
  for (auto& item : items) {
    auto object = convert(item);
    if (!object) return std::unexpected(std::move(object.error()));
    PyList_SET_ITEM(list.get(), index++, *object);
  }
  return list.release();
}

template <class T>
struct IntoPy<std::vector<T>> {
  static Result<PyObject*> convert(const std::vector<T>& values) {
    return new_list(values, [](const T& value) { return IntoPy<T>::convert(value); });
  }
  static Result<PyObject*> convert(std::vector<T>&& values) {
    return new_list(values, [](T& value) { return IntoPy<T>::convert(std::move(value)); });
  }
};

// The None result of a member that returns nothing.
struct None {};
template <>
struct IntoPy<None> {
  static Result<PyObject*> convert(None) { return new_reference(Py_NewRef(Py_None)); }
};

template <class T>
Result<Ref> to_python(T&& value) {
  auto object = IntoPy<std::remove_cvref_t<T>>::convert(std::forward<T>(value));
  if (!object) return std::unexpected(std::move(object.error()));
  return Ref::steal(*object);
}

}  // namespace vorn::py
