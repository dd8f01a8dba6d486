/*
 * Reads Python str, bytes, bool, float and integer arguments into native values. Each failure
 * comes back as an error result, built either from the pending Python exception or as a TypeError
 * that names the expected type. Lenient text retries a str that has no UTF-8 form through a
 * surrogatepass encoding, then overwrites each surrogate in place. Integers pass through an exact
 * int or `__index__` into a 64-bit value that the header narrows. The Sequence check caches its
 * class once, and prepare_conversions fills that cache early so that later checks never import.
 */
#include "platform/python/convert.hpp"

#include "platform/python/import.hpp"
#include "platform/python/once.hpp"

namespace vorn::py {

Result<std::string_view> FromPy<std::string_view>::extract(PyObject* object) {
  if (!PyUnicode_Check(object)) return std::unexpected(not_an_instance(object, "str"));
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  // The returned pointer is the UTF-8 buffer that CPython keeps inside the str, so the view stays
  // valid only while the object lives.
  if (utf8 == nullptr) return fail_fetched();
  return std::string_view(utf8, static_cast<std::size_t>(size));
}

Result<LenientText> FromPy<LenientText>::extract(PyObject* object) {
  if (!PyUnicode_Check(object)) return std::unexpected(not_an_instance(object, "str"));
  LenientText text;
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size)) {
    text.borrowed_ = std::string_view(utf8, static_cast<std::size_t>(size));
    return text;
  }
  // Only an encode error, raised for a lone surrogate, falls through to replacement; any other
  // error is passed on.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return fail_fetched();
  PyErr_Clear();
  // Passed through, a surrogate takes the three bytes ED A0..BF 80..BF, no
  // valid UTF-8 sequence begins ED A0..BF, and U+FFFD takes three bytes too:
  // each is overwritten where it lies.
  Ref encoded = Ref::steal(PyUnicode_AsEncodedString(object, "utf-8", "surrogatepass"));
  if (!encoded) return fail_fetched();
  std::string bytes(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  // For example, U+D800 passes through as ED A0 80 and becomes EF BF BD. The `i += 2` together
  // with `++i` steps past the three rewritten bytes, and `i + 2 < size` guarantees that all three
  // exist.
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    // A second byte of 80..9F after ED is valid text (U+D000..U+D7FF), so only A0 and above marks
    // a surrogate.
    if (static_cast<unsigned char>(bytes[i]) == 0xED && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0) {
      bytes.replace(i, 3, "\xEF\xBF\xBD");
      i += 2;
    }
  }
  text.replaced_ = std::move(bytes);
  return text;
}

Result<Bytes> FromPy<Bytes>::extract(PyObject* object) {
  if (!PyBytes_Check(object)) return std::unexpected(not_an_instance(object, "bytes"));
  return Bytes{{reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object)),
                static_cast<std::size_t>(PyBytes_GET_SIZE(object))}};
}

Result<bool> FromPy<bool>::extract(PyObject* object) {
  if (!PyBool_Check(object)) return std::unexpected(not_an_instance(object, "bool"));
  // Only True and False pass the check, so an int such as 1 is refused here.
  return object == Py_True;
}

Result<double> FromPy<double>::extract(PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  // A result of -1.0 is a real value, so it counts as a failure only when an exception is pending.
  if (value == -1.0 && PyErr_Occurred()) return fail_fetched();
  return value;
}

Result<unsigned long long> extract_u64(PyObject* object) {
  // An exact int is read directly, while subclasses and other `__index__` objects go through
  // PyNumber_Index.
  if (PyLong_CheckExact(object)) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(object);
    // A negative int raises OverflowError here rather than wrapping.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail_fetched();
    return value;
  }
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) return fail_fetched();
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail_fetched();
  return value;
}

Result<long long> extract_i64(PyObject* object) {
  if (PyLong_CheckExact(object)) {
    const long long value = PyLong_AsLongLong(object);
    if (value == -1 && PyErr_Occurred()) return fail_fetched();
    return value;
  }
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) return fail_fetched();
  const long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred()) return fail_fetched();
  return value;
}

Error integer_out_of_range() { return Error(PyExc_OverflowError, "out of range integral type conversion attempted"); }

namespace {

// collections.abc.Sequence, from the module that defines it (loaded at the
// interpreter's start unless site is off; collections.abc re-exports it).
Result<PyObject*> sequence_abc() {
  static OnceCell<Ref> cell;
  auto abc = cell.try_get_or_init([] { return module_attribute("_collections_abc", "Sequence"); });
  if (!abc) return std::unexpected(std::move(abc.error()));
  return (*abc)->get();
}

}  // namespace

Status prepare_conversions() {
  auto abc = sequence_abc();
  if (!abc) return std::unexpected(std::move(abc.error()));
  return {};
}

Status check_sequence(PyObject* object) {
  // A str is itself a Sequence, so it has to be refused before the isinstance test.
  if (PyUnicode_Check(object)) return fail(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (PyList_Check(object) || PyTuple_Check(object)) return {};
  auto abc = sequence_abc();
  if (!abc) return std::unexpected(std::move(abc.error()));
  const int is_sequence = PyObject_IsInstance(object, *abc);
  // The isinstance test can run `__instancecheck__`, which may raise, so -1 carries the fetched
  // exception.
  if (is_sequence < 0) return fail_fetched();
  if (is_sequence == 0) return std::unexpected(not_an_instance(object, "Sequence"));
  return {};
}

}  // namespace vorn::py
