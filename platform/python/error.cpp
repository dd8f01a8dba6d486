/*
 * Implements Error, a Python exception held either as a type and message, turned into an instance
 * only when needed, or as an instance. fetch normalises the pending exception and wraps the
 * instance; raise, exception and display branch on which form is held. The helpers format a
 * wrong-type TypeError.
 */
#include "platform/python/error.hpp"

#include <fmt/format.h>

namespace vorn::py {

Error::Error(PyObject* type, std::string message)
    : detail_(std::make_unique<Detail>(Ref::borrow(type), std::move(message), Ref())) {}

Error Error::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) {
    // Nothing was pending: a SystemError is returned so the caller's failure is still reported.
    return Error(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  // Normalising makes value an instance of type, and the traceback is attached to it, since only
  // the instance is kept.
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(traceback);
  Py_XDECREF(type);
  return from_exception(Ref::steal(value));
}

Error Error::from_exception(Ref exception) {
  Error error;
  // The type comes from the instance itself, so the two always match; display reads str() of the
  // instance, not the empty message.
  error.detail_ = std::make_unique<Detail>(Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exception.get()))),
                                           std::string(), std::move(exception));
  return error;
}

void Error::raise() && {
  if (detail_->exception) {
    PyErr_SetObject(detail_->type.get(), detail_->exception.get());
    return;
  }
  // Built with its length, so a message holding a NUL byte is not cut short.
  const std::string& message = detail_->message;
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;  // the decoding failure is the exception now set
  PyErr_SetObject(detail_->type.get(), text.get());
}

Ref Error::exception() const {
  if (detail_->exception) return detail_->exception;
  const std::string& message = detail_->message;
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  // When decoding or the type call fails, that new pending exception is fetched and its instance
  // returned, so the caller still gets an exception instance.
  if (!text) return fetch().exception();
  Ref created = Ref::steal(PyObject_CallOneArg(detail_->type.get(), text.get()));
  if (!created) return fetch().exception();
  return created;
}

PyObject* Error::type() const { return detail_->type.get(); }

std::string Error::display() const {
  if (!detail_->exception) return detail_->message;
  Ref text = Ref::steal(PyObject_Str(detail_->exception.get()));
  if (!text) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::string type_qualname(PyObject* object) {
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
  if (name) {
    if (const char* utf8 = PyUnicode_AsUTF8(name.get())) return utf8;
  }
  // Reached when the qualified name or its UTF-8 form is unavailable; the error is cleared and the
  // type's tp_name used.
  PyErr_Clear();
  return Py_TYPE(object)->tp_name;
}

std::string not_an_instance_text(PyObject* object, std::string_view expected_type) {
  if (object == Py_None) return fmt::format("'None' is not an instance of '{}'", expected_type);
  return fmt::format("'{}' object is not an instance of '{}'", type_qualname(object), expected_type);
}

Error not_an_instance(PyObject* object, std::string_view expected_type) {
  return Error(PyExc_TypeError, not_an_instance_text(object, expected_type));
}

}  // namespace vorn::py
