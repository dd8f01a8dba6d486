/*
 * Turns the codec's faults into the text that callers show. Each writer and reader fault renders
 * in a fixed descriptive form. A CodecError puts its own sentence in front of the inner fault when
 * it carries one. codec_error_to_decode_error then folds a whole CodecError into a reader Msg
 * fault, so a failure found during a typed read travels as the reader's own error.
 */
#include "agent-frame/src/codec_error.hpp"

#include <fmt/format.h>

#include "platform/text/quote.hpp"

namespace vorn::frame {

std::string display(const EncodeFault& fault) {
  switch (fault.kind) {
    // Message text goes through debug_quoted, while a Write failure's description is shown as it
    // stands.
    case EncodeFault::Kind::Msg: return "Msg(" + text::debug_quoted(fault.text) + ")";
    case EncodeFault::Kind::Write: return "Write(" + fault.text + ")";
  }
  return {};
}

std::string display(const DecodeFault& fault) {
  using Kind = DecodeFault::Kind;
  switch (fault.kind) {
    case Kind::Msg: return "Msg(" + text::debug_quoted(fault.text) + ")";
    case Kind::Read: return "Read(" + fault.text + ")";
    case Kind::Eof: return "Eof";
    // Doubled braces are fmt's escapes for literal braces; first and second hold the expected
    // major type and the head byte met.
    case Kind::Mismatch: return fmt::format("Mismatch {{ expect_major: {}, byte: {} }}", fault.first, fault.second);
    case Kind::TypeMismatch:
      return fmt::format("TypeMismatch {{ name: {}, byte: {} }}", text::debug_quoted(fault.text), fault.first);
    case Kind::CastOverflow: return "CastOverflow";
    case Kind::Overflow: return fmt::format("Overflow {{ name: {} }}", text::debug_quoted(fault.text));
    case Kind::RequireBorrowed: return fmt::format("RequireBorrowed {{ name: {} }}", text::debug_quoted(fault.text));
    case Kind::RequireLength:
      return fmt::format("RequireLength {{ name: {}, expect: {}, value: {} }}", text::debug_quoted(fault.text),
                         fault.first, fault.second);
    case Kind::InvalidUtf8: {
      // invalid_utf8 stores a missing error_len as 0, so 0 renders as None: valid_up_to 3 with
      // error_len 2 renders "valid_up_to: 3, error_len: Some(2)".
      const std::string error_len = fault.second == 0 ? "None" : fmt::format("Some({})", fault.second);
      return fmt::format("InvalidUtf8(Utf8Error {{ valid_up_to: {}, error_len: {} }})", fault.first, error_len);
    }
    case Kind::Unsupported: return fmt::format("Unsupported {{ byte: {} }}", fault.first);
    case Kind::DepthLimit: return "DepthLimit";
    case Kind::TrailingData: return "TrailingData";
    case Kind::IndefiniteSize: return "IndefiniteSize";
  }
  return {};
}

std::string display(const CodecError& error) {
  using Kind = CodecError::Kind;
  switch (error.kind) {
    case Kind::Encode:
      // The encode and decode factories store the matching variant alternative; std::get throws
      // bad_variant_access if another one is held.
      return "failed to encode value as canonical dag-cbor: " + display(std::get<EncodeFault>(error.fault));
    case Kind::Decode:
      return "failed to decode value from canonical dag-cbor: " + display(std::get<DecodeFault>(error.fault));
    case Kind::ContentVerification:
      return fmt::format("content verification failed: expected {}, computed {}", error.text, error.computed);
    case Kind::NotCanonical:
      return "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)";
    case Kind::TypedRoundTrip:
      return "typed round-trip mismatch: re-encoding the decoded value differs from the input";
    case Kind::InvalidCid: return "invalid CID: " + error.text;
    case Kind::NotProfile: return "CID is not the content-addressable profile: " + error.text;
  }
  return {};
}

// The whole CodecError display becomes the Msg text, so displaying the result quotes that sentence
// again inside Msg(...).
DecodeFault codec_error_to_decode_error(const CodecError& error) { return DecodeFault::msg(display(error)); }

}  // namespace vorn::frame
