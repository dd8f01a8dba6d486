/*
 * Turns each native failure that reaches Python (frame units, events and codec, harness, JSON
 * reading, UTF-8 decoding) into a ValueError. The error carries that failure's display or message
 * text. Every conversion uses the same exception class and differs only in how it gets the text.
 */
#include "agent-harness-py/src/boundary_errors.hpp"

namespace vorn::py_modules {

py::Error harness_error_to_pyerr(const harness::HarnessError& error) {
  return py::Error(PyExc_ValueError, error.display());
}

py::Error unit_error_to_pyerr(const frame::UnitDecodeError& error) {
  return py::Error(PyExc_ValueError, frame::unit_decode_error_display(error));
}

py::Error event_error_to_pyerr(const frame::EventError& error) {
  return py::Error(PyExc_ValueError, frame::event_error_display(error));
}

py::Error codec_error_to_pyerr(const frame::CodecError& error) {
  return py::Error(PyExc_ValueError, frame::codec_error_display(error));
}

py::Error json_error_to_pyerr(const json::Error& error) { return py::Error(PyExc_ValueError, error.display()); }

py::Error utf8_error_to_pyerr(const text::Utf8Error& error) { return py::Error(PyExc_ValueError, error.message()); }

}  // namespace vorn::py_modules
