/*
 * Checks how HarnessError renders and how errors from the frame, JSON and UTF-8 layers are
 * converted into it. Each kind's display is a fixed prefix, a colon and a space, then the text.
 * The debug form names the variant and quotes the text. Converters choose Storage or Integrity and
 * keep the inner error's own wording as the text, with no prefix added.
 */
#include "agent-harness/src/harness_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_rules.hpp"
#include "agent-frame/src/store_error.hpp"
#include "platform/json/error.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::harness {
namespace {

using Kind = HarnessError::Kind;

// One case per constructor. An empty text still gets the prefix with its trailing space.
TEST(HarnessError, DisplaysItsPrefixThenItsText) {
  struct Case {
    HarnessError error;
    std::string display;
  };
  const std::vector<Case> cases = {
      {HarnessError::storage("session aborted after a failed journal append; restore a verified checkpoint"),
       "frame storage: session aborted after a failed journal append; restore a verified checkpoint"},
      {HarnessError::conflict("x"), "run writer conflict: x"},
      {HarnessError::integrity("x"), "frame integrity: x"},
      {HarnessError::proposal("x"), "invalid proposal: x"},
      {HarnessError::budget("session journal"), "harness budget exhausted: session journal"},
      {HarnessError::access("x"), "frame access denied: x"},
      {HarnessError::access(""), "frame access denied: "},
      // A text that is another error's display keeps that error's prefix.
      {HarnessError::storage("Insert: frame storage: /s/b.cbor: occupied content address contains different bytes"),
       "frame storage: Insert: frame storage: /s/b.cbor: occupied content address contains different bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

// Debug escapes quotes and newlines as in a string literal. With the pretty flag, the quoted text
// moves to its own line, indented four spaces, with a trailing comma.
TEST(HarnessError, DebugFormQuotesTheTextAfterTheVariantName) {
  const HarnessError error = HarnessError::budget("say \"no\"\n");
  EXPECT_EQ(error.debug(), "Budget(\"say \\\"no\\\"\\n\")");
  EXPECT_EQ(error.debug(true), "Budget(\n    \"say \\\"no\\\"\\n\",\n)");
  EXPECT_EQ(HarnessError::storage("s").debug(), "Storage(\"s\")");
}

// The converted text is compared to the field rather than to display(), so the expected strings
// carry no prefix. Store errors become Storage; codec, event, JSON and UTF-8 errors become
// Integrity. A JSON error with a position appends its line and column, and one without keeps only
// its message.
TEST(HarnessError, OtherErrorsArriveWithTheirOwnTexts) {
  // The CID of empty bytes serves only as a name to embed in the messages.
  const frame::Cid cid = frame::cid_for_raw_bytes({});
  const std::string cid_text = frame::cid_text(cid);
  struct Case {
    HarnessError converted;
    Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      // A backend failure names its operation, capitalised, then the inner failure.
      {store_error_to_storage(frame::StoreError::backend(frame::StoreOp::Insert, "record bytes exceed limit 16")),
       Kind::Storage, "Insert: record bytes exceed limit 16"},
      {store_error_to_storage(frame::StoreError::backend(frame::StoreOp::Get, "record is not a regular file")),
       Kind::Storage, "Get: record is not a regular file"},
      {store_error_to_storage(frame::StoreError::not_found(cid)), Kind::Storage, "node not found: " + cid_text},
      {store_error_to_storage(frame::StoreError::collision(cid)), Kind::Storage,
       "content-id collision: " + cid_text + " already holds different bytes"},
      {store_error_to_storage(frame::StoreError::typed_read_identity(cid)), Kind::Storage,
       "typed read did not preserve the identity named by " + cid_text},
      {store_error_to_storage(frame::StoreError::codec_error(frame::CodecError::not_canonical())), Kind::Storage,
       "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"},
      {codec_error_to_integrity(frame::CodecError::invalid_cid("Failed to parse multihash")), Kind::Integrity,
       "invalid CID: Failed to parse multihash"},
      {event_error_to_integrity(frame::EventError::invalid(frame::InvalidEvent::verdict_parent)), Kind::Integrity,
       "invalid event: a verdict must name exactly one model reply observation as its parent"},
      {json_error_to_integrity(json::Error("trailing characters", 1, 4)), Kind::Integrity,
       "trailing characters at line 1 column 4"},
      {json_error_to_integrity(json::Error("Float must be a finite number")), Kind::Integrity,
       "Float must be a finite number"},
      {utf8_error_to_integrity(text::validate_utf8("\xC3(").error()), Kind::Integrity,
       "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  // Streaming the text with the kind check shows which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(c.converted.kind, c.kind) << c.text;
    EXPECT_EQ(c.converted.text, c.text);
  }
}

}  // namespace
}  // namespace vorn::harness
