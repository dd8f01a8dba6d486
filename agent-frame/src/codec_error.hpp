#pragma once
// Failures of the canonical DAG-CBOR codec and of CID checks. Each keeps two
// layers: the CodecError's own text and, inside it, the writer's or reader's
// fault in its fixed descriptive form.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/text/utf8.hpp"

namespace vorn::frame {

// A failure of the canonical writer, shown as Msg("...") or Write(...).
struct EncodeFault {
  enum class Kind : std::uint8_t { Msg, Write };
  Kind kind = Kind::Msg;
  std::string text;  // the message, or the output failure's own description

  static EncodeFault msg(std::string text) { return {Kind::Msg, std::move(text)}; }
  friend bool operator==(const EncodeFault&, const EncodeFault&) = default;
};

// The writer's fixed messages.
inline constexpr const char* kNonFiniteFloatMessage = "Float must be a finite number, not Infinity or NaN";
inline constexpr const char* kStructKeyFailure = "Struct key cannot be serialized.";
inline constexpr const char* kStructValueFailure = "Struct value cannot be serialized.";
inline constexpr const char* kMapKeyFailure = "Map key cannot be serialized.";
inline constexpr const char* kListElementFailure = "List element cannot be serialized";

// A failure of the strict reader (or of a typed reader built on it).
struct DecodeFault {
  enum class Kind : std::uint8_t {
    Msg,              // Msg("{}")
    Read,             // Read({})
    Eof,              // the input ends inside a value
    Mismatch,         // Mismatch { expect_major: {}, byte: {} }
    TypeMismatch,     // TypeMismatch { name: "{}", byte: {} }
    CastOverflow,     // a number does not fit the target type
    Overflow,         // Overflow { name: "{}" }
    RequireBorrowed,  // RequireBorrowed { name: "{}" }
    RequireLength,    // RequireLength { name: "{}", expect: {}, value: {} }
    InvalidUtf8,      // InvalidUtf8(Utf8Error { valid_up_to: {}, error_len: {} })
    Unsupported,      // Unsupported { byte: {} }
    DepthLimit,       // the nesting budget is exhausted
    TrailingData,     // bytes follow the one top-level value
    IndefiniteSize,   // an indefinite-length item or a break byte
  };
  Kind kind = Kind::Eof;
  std::string text;          // message, read failure, or name
  std::uint64_t first = 0;   // expect_major, byte, expect, or valid_up_to
  std::uint64_t second = 0;  // byte, value, or error_len (0: none)

  static DecodeFault msg(std::string text) { return {Kind::Msg, std::move(text)}; }
  static DecodeFault of(Kind kind) { return {kind, {}}; }
  static DecodeFault mismatch(std::uint8_t expect_major, std::uint8_t byte) { return {Kind::Mismatch, {}, expect_major, byte}; }
  static DecodeFault type_mismatch(std::string name, std::uint8_t byte) { return {Kind::TypeMismatch, std::move(name), byte}; }
  static DecodeFault unsupported(std::uint8_t byte) { return {Kind::Unsupported, {}, byte}; }
  static DecodeFault overflow(std::string name) { return {Kind::Overflow, std::move(name)}; }
  static DecodeFault invalid_utf8(const text::Utf8Error& error) {
    return {Kind::InvalidUtf8, {}, error.valid_up_to, error.error_len.value_or(0)};
  }
  friend bool operator==(const DecodeFault&, const DecodeFault&) = default;
};

std::string display(const EncodeFault& fault);
std::string display(const DecodeFault& fault);

struct CodecError {
  enum class Kind : std::uint8_t {
    Encode,               // "failed to encode value as canonical dag-cbor: {}"
    Decode,               // "failed to decode value from canonical dag-cbor: {}"
    ContentVerification,  // "content verification failed: expected {}, computed {}"
    NotCanonical,         // bytes are valid CBOR but not canonical dag-cbor
    TypedRoundTrip,       // re-encoding the decoded record differs from the input
    InvalidCid,           // "invalid CID: {}"
    NotProfile,           // "CID is not the content-addressable profile: {}"
  };
  Kind kind = Kind::NotCanonical;
  std::variant<std::monostate, EncodeFault, DecodeFault> fault;
  std::string text;      // expected CID text, parser text or profile message
  std::string computed;  // computed CID text (ContentVerification)

  static CodecError encode(EncodeFault fault) { return {Kind::Encode, std::move(fault)}; }
  static CodecError decode(DecodeFault fault) { return {Kind::Decode, std::move(fault)}; }
  static CodecError content_verification(std::string expected, std::string computed) {
    return {Kind::ContentVerification, {}, std::move(expected), std::move(computed)};
  }
  static CodecError not_canonical() { return {Kind::NotCanonical}; }
  static CodecError typed_round_trip() { return {Kind::TypedRoundTrip}; }
  static CodecError invalid_cid(std::string parser_text) { return {Kind::InvalidCid, {}, std::move(parser_text)}; }
  static CodecError not_profile(std::string message) { return {Kind::NotProfile, {}, std::move(message)}; }

  friend bool operator==(const CodecError&, const CodecError&) = default;
};

std::string display(const CodecError& error);

// Inside a typed reader, a CodecError (a link failing its profile check, for
// example) becomes the reader's message fault carrying the error's text.
DecodeFault codec_error_to_decode_error(const CodecError& error);

}  // namespace vorn::frame
