#include "platform/python/str_dict.hpp"

namespace vorn::py {

Result<StrDict> FromPy<StrDict>::extract(PyObject* object) {
  if (!PyDict_Check(object)) return std::unexpected(not_an_instance(object, "dict"));
  StrDict dict;
  dict.entries.reserve(static_cast<std::size_t>(PyDict_Size(object)));
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(object, &position, &key, &value)) {
    // The dict's references are only borrowed, and reading a text can raise:
    // making that exception can run the collector and with it finalizers that
    // change the dict. Holding both items keeps them alive until they are read.
    const Ref held_key = Ref::borrow(key);
    const Ref held_value = Ref::borrow(value);
    auto key_text = FromPy<std::string_view>::extract(key);
    if (!key_text) return std::unexpected(std::move(key_text.error()));
    auto value_text = FromPy<std::string_view>::extract(value);
    if (!value_text) return std::unexpected(std::move(value_text.error()));
    dict.entries.emplace_back(std::string(*key_text), std::string(*value_text));
  }
  return dict;
}

Result<PyObject*> IntoPy<StrDict>::convert(const StrDict& dict) {
  Ref out = Ref::steal(PyDict_New());
  if (!out) return fail_fetched();
  for (const auto& [key, value] : dict.entries) {
    auto key_object = to_python(key);
    if (!key_object) return std::unexpected(std::move(key_object.error()));
    auto value_object = to_python(value);
    if (!value_object) return std::unexpected(std::move(value_object.error()));
    if (PyDict_SetItem(out.get(), key_object->get(), value_object->get()) < 0) return fail_fetched();
  }
  return out.release();
}

}  // namespace vorn::py
