// Failures crossing into Python: ValueError with the failure's display text.

#include <gtest/gtest.h>

#include <string>

#include "agent-harness-py/src/boundary_errors.hpp"
#include "platform/testing/embedded_python.hpp"

namespace vorn::py_modules {
namespace {

void expect_value_error(const py::Error& error, const std::string& text) {
  EXPECT_EQ(error.type(), PyExc_ValueError);
  EXPECT_EQ(error.message(), text);
  // One argument: the text itself.
  py::Ref args = py::Ref::steal(PyObject_GetAttrString(error.exception().get(), "args"));
  ASSERT_TRUE(args);
  EXPECT_EQ(PyTuple_Size(args.get()), 1);
}

TEST(BoundaryErrors, CarryTheDisplayText) {
  ASSERT_TRUE(testing::interpreter_running());
  expect_value_error(json_error_to_pyerr(json::Error("trailing characters", 1, 4)),
                     "trailing characters at line 1 column 4");
  // A failure without a position (one met while writing) shows its message alone.
  expect_value_error(json_error_to_pyerr(json::Error("key must be a string")), "key must be a string");
  expect_value_error(harness_error_to_pyerr(harness::HarnessError::budget("session journal")),
                     "harness budget exhausted: session journal");
  expect_value_error(codec_error_to_pyerr(frame::CodecError::not_canonical()),
                     "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)");
  expect_value_error(unit_error_to_pyerr(frame::UnitDecodeError{.kind = frame::UnitDecodeError::Kind::EmptySpan,
                                                                .start = 2,
                                                                .end = 2}),
                     "decoded unit's span [2, 2) covers no bytes and so addresses nothing");
  // An event error wrapping a codec error shows the codec error's text unchanged.
  expect_value_error(event_error_to_pyerr(frame::event_error_from_codec(frame::CodecError::typed_round_trip())),
                     "typed round-trip mismatch: re-encoding the decoded value differs from the input");
  expect_value_error(event_error_to_pyerr(frame::EventError::invalid(frame::InvalidEvent::not_elision)),
                     "invalid event: event is not an elision");
}

TEST(BoundaryErrors, Utf8Failures) {
  const auto text_of = [](std::string_view bytes) {
    auto valid = text::validate_utf8(bytes);
    return valid ? std::string("valid") : utf8_error_to_pyerr(valid.error()).message();
  };
  EXPECT_EQ(text_of("\xC3\x28"), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(text_of("ab\xC3"), "incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace vorn::py_modules
