#pragma once
// The one error of the harness engine: a kind, telling the caller what went
// wrong in general terms, and one line of text naming the failure. The text
// never holds the kind's prefix; display adds it. A text may itself be the
// display of another error, so a displayed error can show two prefixes in a
// row ("frame storage: Insert: frame storage: <path>: ...").
//
// Errors of the layers below reach the harness only through the conversions
// declared here, which keep those errors' own texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::frame {
struct CodecError;
struct StoreError;
struct EventError;
struct UnitMintError;
struct UnitVerifyError;
}  // namespace vorn::frame
namespace vorn::json {
class Error;
}
namespace vorn::text {
struct Utf8Error;
}

namespace vorn::harness {

struct HarnessError {
  // In variant order.
  enum class Kind : std::uint8_t {
    Storage,    // "frame storage: "            the store or the system failed; a latched session
    Conflict,   // "run writer conflict: "      this session is not the run's writer
    Integrity,  // "frame integrity: "          stored or supplied material does not verify
    Proposal,   // "invalid proposal: "         differs from what the journal accepted
    Budget,     // "harness budget exhausted: " a limit of the contract or the store
    Access,     // "frame access denied: "      the contract forbids it, or is invalid
  };
  Kind kind = Kind::Storage;
  std::string text;

  static HarnessError storage(std::string text) { return {Kind::Storage, std::move(text)}; }
  static HarnessError conflict(std::string text) { return {Kind::Conflict, std::move(text)}; }
  static HarnessError integrity(std::string text) { return {Kind::Integrity, std::move(text)}; }
  static HarnessError proposal(std::string text) { return {Kind::Proposal, std::move(text)}; }
  static HarnessError budget(std::string text) { return {Kind::Budget, std::move(text)}; }
  static HarnessError access(std::string text) { return {Kind::Access, std::move(text)}; }

  // The prefix, then the text.
  std::string display() const;
  // For diagnostics: Storage("text") on one line, or with `multiline` the
  // quoted text on its own indented line followed by a comma.
  std::string debug(bool multiline = false) const;

  friend bool operator==(const HarnessError&, const HarnessError&) = default;
};

std::string_view harness_error_prefix(HarnessError::Kind kind);
std::string_view harness_error_kind_name(HarnessError::Kind kind);

// Storage: a backend failure as "Get: {inner}" or "Insert: {inner}", any
// other store failure with the store error's own text.
HarnessError store_error_to_storage(const frame::StoreError& error);
// Integrity with the other error's display text.
HarnessError codec_error_to_integrity(const frame::CodecError& error);
HarnessError event_error_to_integrity(const frame::EventError& error);
HarnessError utf8_error_to_integrity(const text::Utf8Error& error);
HarnessError unit_error_to_integrity(const frame::UnitMintError& error);
HarnessError unit_error_to_integrity(const frame::UnitVerifyError& error);
// Integrity: a decoded packet node with `parents` parents, two or more (a
// packet follows at most one other).
HarnessError packet_error_to_integrity(std::size_t parents);
// Integrity: "{} at line {} column {}" when the failure has a position, else its message.
HarnessError json_error_to_integrity(const json::Error& error);

}  // namespace vorn::harness
