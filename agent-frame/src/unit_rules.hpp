#pragma once
// The rules around units. This version of the frame ("v0" in the messages)
// knows one kind of unit: the elision, whose selected bytes are named by their
// raw CID so that anyone holding the source can re-derive the selection.
//
//   mint_elision_unit           source bytes, a range and a root -> a live unit of depth 0
//   verify_unit_against_source  re-derive a unit from supplied source bytes
//   admit_decoded_unit          the boundary for units arriving from outside
//
// All are pure functions; each failure is a value with one fixed message.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "platform/json/error.hpp"

namespace vorn::frame {

// The kind of check a unit of each operation needs; only Rederive has one.
enum class VerificationClass : std::uint8_t { rederive, ground, ground_attest };

VerificationClass verification_class(DerivationOp op);
// "Concise", "Elide", "Generate": the names operations have in messages.
std::string_view display_name(DerivationOp op);
// "Rederive", "Ground", "GroundAttest".
std::string_view display_name(VerificationClass verification);

struct UnitMintError {
  enum class Kind : std::uint8_t { UnsupportedOp, SpanOutside, EmptySpan };
  Kind kind = Kind::EmptySpan;
  DerivationOp op = DerivationOp::elide;  // UnsupportedOp
  std::uint64_t start = 0, end = 0;       // SpanOutside, EmptySpan
  std::uint64_t length = 0;               // SpanOutside: the source length
  friend bool operator==(const UnitMintError&, const UnitMintError&) = default;
};
std::string display(const UnitMintError& error);

struct UnitVerifyError {
  enum class Kind : std::uint8_t { SourceMismatch, SpanOutside, Rederivation, Unresolved };
  Kind kind = Kind::SourceMismatch;
  Cid declared, recomputed;          // SourceMismatch, Rederivation; Unresolved: declared is the source
  std::uint64_t start = 0, end = 0;  // SpanOutside, Rederivation
  std::uint64_t length = 0;          // SourceMismatch, SpanOutside: the supplied length
  std::string reason;                // Unresolved
  friend bool operator==(const UnitVerifyError&, const UnitVerifyError&) = default;
};
std::string display(const UnitVerifyError& error);

struct UnitDecodeError {
  enum class Kind : std::uint8_t { UnsupportedOp, DepthMismatch, EmptySpan };
  Kind kind = Kind::EmptySpan;
  DerivationOp op = DerivationOp::elide;     // UnsupportedOp, DepthMismatch
  std::uint32_t declared = 0, implied = 0;   // DepthMismatch
  std::uint64_t start = 0, end = 0;          // EmptySpan
  friend bool operator==(const UnitDecodeError&, const UnitDecodeError&) = default;
};
std::string display(const UnitDecodeError& error);

// What a successful verification re-derived.
struct VerifiedSelection {
  std::uint64_t start = 0, end = 0;
  std::uint64_t length = 0;         // end - start
  std::uint64_t source_length = 0;  // bytes supplied
  Cid source;                       // raw CID recomputed over all supplied bytes
  Cid elided;                       // raw CID recomputed over source[start..end]
};

// Checks, in order: op is elide, start < end, end within the source. The root
// is taken as given.
std::expected<RawUnit, UnitMintError> mint_elision_unit(DerivationOp op, std::span<const std::uint8_t> source,
                                                        std::uint64_t start, std::uint64_t end, const Cid& root);

// Checks, in order: the source's raw CID, the span within it (start = end
// passes), the selection's raw CID. Looks at nothing but source, span and elided.
std::expected<VerifiedSelection, UnitVerifyError> verify_unit_against_source(const RawUnit& unit,
                                                                             std::span<const std::uint8_t> source);

// Checks, in order: op is elide, depth is 0, start < end. Every life is admitted.
std::expected<RawUnit, UnitDecodeError> admit_decoded_unit(const RawUnit& unit);

// A unit read from JSON text and admitted: the JSON failure with its position,
// or the admission's refusal.
using RawUnitJsonError = std::variant<json::Error, UnitDecodeError>;
std::string display(const RawUnitJsonError& error);
std::expected<RawUnit, RawUnitJsonError> raw_unit_from_json(std::string_view text);

}  // namespace vorn::frame
