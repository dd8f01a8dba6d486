// Failures crossing into Python: ValueError with the failure's display text.

#include <gtest/gtest.h>

#include <string>

#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_rules.hpp"
#include "agent-frame/src/unit_rules.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "platform/json/error.hpp"
#include "platform/python/exception.hpp"
#include "platform/testing/embedded_python.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::py_modules {
namespace {

// Runs any failure type through raise_as and keeps the Python error it produced, so each case can
// inspect type, text and arguments.
template <class Failure>
py::Error to_pyerr(const Failure& failure) {
  return py::raise_as<py::ValueError>(failure).error();
}

void expect_value_error(const py::Error& error, const std::string& text) {
  EXPECT_EQ(error.type(), PyExc_ValueError);
  EXPECT_EQ(error.display(), text);
  // One argument: the text itself.
  py::Ref args = py::Ref::steal(PyObject_GetAttrString(error.exception().get(), "args"));
  // Stops this check before PyTuple_Size can be handed a null.
  ASSERT_TRUE(args);
  EXPECT_EQ(PyTuple_Size(args.get()), 1);
}

TEST(BoundaryErrors, CarryTheDisplayText) {
  // raise_as builds Python exception objects, so every case needs a running interpreter.
  ASSERT_TRUE(testing::interpreter_running());
  // A JSON error with a position shows it as "at line L column C" after its message.
  expect_value_error(to_pyerr(json::Error("trailing characters", 1, 4)),
                     "trailing characters at line 1 column 4");
  // A failure without a position (one met while writing) shows its message alone.
  expect_value_error(to_pyerr(json::Error("key must be a string")), "key must be a string");
  expect_value_error(to_pyerr(harness::HarnessError::budget("session journal")),
                     "harness budget exhausted: session journal");
  expect_value_error(to_pyerr(frame::CodecError::not_canonical()),
                     "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)");
  // A unit span shows as the half-open range [start, end); start equal to end covers no bytes.
  expect_value_error(to_pyerr(frame::UnitDecodeError{.kind = frame::UnitDecodeError::Kind::EmptySpan,
                                                                .start = 2,
                                                                .end = 2}),
                     "decoded unit's span [2, 2) covers no bytes and so addresses nothing");
  // An event error wrapping a codec error shows the codec error's text unchanged.
  expect_value_error(to_pyerr(frame::event_error_from_codec(frame::CodecError::typed_round_trip())),
                     "typed round-trip mismatch: re-encoding the decoded value differs from the input");
  expect_value_error(to_pyerr(frame::EventError::invalid(frame::InvalidEvent::not_elision)),
                     "invalid event: event is not an elision");
  // A unit read from JSON fails either way, each with its own text.
  expect_value_error(to_pyerr(frame::RawUnitJsonError(json::Error("expected value", 1, 1))),
                     "expected value at line 1 column 1");
  // Span fields left out take the value 0, so the text shows [0, 0).
  expect_value_error(
      to_pyerr(frame::RawUnitJsonError(frame::UnitDecodeError{.kind = frame::UnitDecodeError::Kind::EmptySpan})),
      "decoded unit's span [0, 0) covers no bytes and so addresses nothing");
}

TEST(BoundaryErrors, Utf8Failures) {
  // Gives "valid" for valid input, otherwise the display text of the ValueError the UTF-8 failure
  // becomes.
  const auto text_of = [](std::string_view bytes) {
    auto valid = text::validate_utf8(bytes);
    return valid ? std::string("valid") : to_pyerr(valid.error()).display();
  };
  // 0xC3 opens a two-byte sequence but 0x28 is no continuation byte, so the one byte at index 0 is
  // an invalid sequence.
  EXPECT_EQ(text_of("\xC3\x28"), "invalid utf-8 sequence of 1 bytes from index 0");
  // The text ends right after the lead byte at index 2, so the sequence is incomplete rather than
  // invalid.
  EXPECT_EQ(text_of("ab\xC3"), "incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace vorn::py_modules
