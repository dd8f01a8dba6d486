#pragma once
// Failures of the frame and the harness reach Python as ValueError whose one
// argument is the failure's display text. One conversion per native error
// type that crosses the boundary; each formats the text now and leaves the
// exception object to be made when it is raised.

#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_rules.hpp"
#include "agent-frame/src/unit_rules.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "platform/json/error.hpp"
#include "platform/python/error.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::py_modules {

// The kind's prefix, then the text ("harness budget exhausted: session journal").
py::Error harness_error_to_pyerr(const harness::HarnessError& error);
py::Error unit_error_to_pyerr(const frame::UnitDecodeError& error);
py::Error event_error_to_pyerr(const frame::EventError& error);
py::Error codec_error_to_pyerr(const frame::CodecError& error);
// "{} at line {} column {}", or the message alone when it has no position.
py::Error json_error_to_pyerr(const json::Error& error);
// "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}".
py::Error utf8_error_to_pyerr(const text::Utf8Error& error);

}  // namespace vorn::py_modules
