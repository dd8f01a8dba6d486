/*
 * Applies the elision-only unit rules and renders their failures. Minting checks its arguments and
 * names the whole source and the selected range by raw CID. Verification recomputes both CIDs from
 * supplied bytes and compares them with the unit's. Admission applies structural checks to units
 * decoded from outside, and raw_unit_from_json runs JSON reading and then admission. Display names
 * come from two arrays indexed by enum value, and each error's message is chosen by its kind.
 */
#include "agent-frame/src/unit_rules.hpp"

#include <array>

#include <fmt/format.h>

#include "agent-frame/src/event_json.hpp"

namespace vorn::frame {
namespace {

// Entry i names the enumerator whose underlying value is i, so these must follow DerivationOp's
// order; the next array matches VerificationClass's declared order (rederive, ground,
// ground_attest).
constexpr std::array<std::string_view, 3> kOpDisplayNames = {"Concise", "Elide", "Generate"};
constexpr std::array<std::string_view, 3> kClassDisplayNames = {"Rederive", "Ground", "GroundAttest"};

// Requires start <= end <= source.size(), which both callers check first; verify can pass start ==
// end, giving an empty selection.
std::span<const std::uint8_t> selection(std::span<const std::uint8_t> source, const Span& span) {
  return source.subspan(span.start, span.end - span.start);
}

}  // namespace

// Concise needs grounding, elide needs re-derivation, and generate needs grounding plus
// attestation; the return after the switch covers a value outside the three enumerators.
VerificationClass verification_class(DerivationOp op) {
  switch (op) {
    case DerivationOp::concise: return VerificationClass::ground;
    case DerivationOp::elide: return VerificationClass::rederive;
    case DerivationOp::generate: return VerificationClass::ground_attest;
  }
  return VerificationClass::ground;
}

std::string_view display_name(DerivationOp op) { return kOpDisplayNames[static_cast<std::size_t>(op)]; }

std::string_view display_name(VerificationClass verification) {
  return kClassDisplayNames[static_cast<std::size_t>(verification)];
}

std::string display(const UnitMintError& error) {
  switch (error.kind) {
    case UnitMintError::Kind::UnsupportedOp:
      return fmt::format(
          "v0 mints elision only: `{}` has verification class `{}`, which has no implementation and no calibrated "
          "threshold. Minting it would produce a unit whose check nobody can run.",
          display_name(error.op), display_name(verification_class(error.op)));
    case UnitMintError::Kind::SpanOutside:
      return fmt::format("span [{}, {}) does not lie within a source of {} bytes", error.start, error.end,
                         error.length);
    case UnitMintError::Kind::EmptySpan:
      return fmt::format("span [{}, {}) covers no bytes: a unit that addresses nothing cannot be re-derived",
                         error.start, error.end);
  }
  return {};
}

std::string display(const UnitVerifyError& error) {
  switch (error.kind) {
    case UnitVerifyError::Kind::SourceMismatch:
      return fmt::format(
          "source mismatch (declared {}, recomputed {}) over {} supplied bytes: this is not the material the unit "
          "was derived from",
          error.declared, error.recomputed, error.length);
    case UnitVerifyError::Kind::SpanOutside:
      return fmt::format(
          "span [{}, {}) does not lie within a source of {} bytes: the address does not resolve, so there is "
          "nothing to re-derive",
          error.start, error.end, error.length);
    case UnitVerifyError::Kind::Rederivation:
      return fmt::format("re-derivation mismatch over source[{}..{}] (declared {}, recomputed {})", error.start,
                         error.end, error.declared, error.recomputed);
    case UnitVerifyError::Kind::Unresolved:
      return fmt::format("source {} could not be resolved: {}", error.declared, error.reason);
  }
  return {};
}

std::string display(const UnitDecodeError& error) {
  switch (error.kind) {
    case UnitDecodeError::Kind::UnsupportedOp:
      return fmt::format(
          "decoded unit declares `{}` (verification class `{}`), which v0 does not admit: its check has no "
          "implementation, so the unit would be unverifiable evidence",
          display_name(error.op), display_name(verification_class(error.op)));
    case UnitDecodeError::Kind::DepthMismatch:
      return fmt::format(
          "decoded unit declares depth {}, but `{}` over source material implies depth {}. This is the check that "
          "the earlier generic decoding of units skipped.",
          error.declared, display_name(error.op), error.implied);
    case UnitDecodeError::Kind::EmptySpan:
      return fmt::format("decoded unit's span [{}, {}) covers no bytes and so addresses nothing", error.start,
                         error.end);
  }
  return {};
}

std::expected<RawUnit, UnitMintError> mint_elision_unit(DerivationOp op, std::span<const std::uint8_t> source,
                                                        std::uint64_t start, std::uint64_t end, const Cid& root) {
  if (op != DerivationOp::elide) return std::unexpected(UnitMintError{.kind = UnitMintError::Kind::UnsupportedOp, .op = op});
  // Emptiness first: a reversed range is empty, never outside.
  if (start >= end) return std::unexpected(UnitMintError{.kind = UnitMintError::Kind::EmptySpan, .start = start, .end = end});
  // Since start < end is already known, end <= size also bounds start; for example, [2, 10) over 4
  // bytes fails here with length 4, while [1, 3) passes.
  if (end > source.size()) {
    return std::unexpected(
        UnitMintError{.kind = UnitMintError::Kind::SpanOutside, .start = start, .end = end, .length = source.size()});
  }
  const Span span{start, end};
  // source names every supplied byte and elided names only bytes [start, end); for example, [1, 3)
  // over 4 bytes hashes bytes 1 and 2. Depth 0 is what admit_decoded_unit later demands.
  return RawUnit{.op = DerivationOp::elide,
                 .source = cid_for_raw_bytes(source),
                 .span = span,
                 .elided = cid_for_raw_bytes(selection(source, span)),
                 .root = root,
                 .depth = 0,
                 .life = UnitLife::live};
}

std::expected<VerifiedSelection, UnitVerifyError> verify_unit_against_source(const RawUnit& unit,
                                                                             std::span<const std::uint8_t> source) {
  // The source is checked before the span, so wrong bytes report SourceMismatch even when the span
  // would also fail.
  const Cid source_cid = cid_for_raw_bytes(source);
  if (source_cid != unit.source) {
    return std::unexpected(UnitVerifyError{.kind = UnitVerifyError::Kind::SourceMismatch,
                                           .declared = unit.source,
                                           .recomputed = source_cid,
                                           .length = source.size()});
  }
  const Span& span = unit.span;
  // A reversed span is reported as SpanOutside here, whereas minting and admission call it
  // EmptySpan.
  if (span.end < span.start || span.end > source.size()) {
    return std::unexpected(UnitVerifyError{
        .kind = UnitVerifyError::Kind::SpanOutside, .start = span.start, .end = span.end, .length = source.size()});
  }
  // Example: over a 10-byte source with span [2, 6), bytes 2 to 5 are hashed, and the result
  // records length 4 and source_length 10.
  const Cid elided = cid_for_raw_bytes(selection(source, span));
  if (elided != unit.elided) {
    return std::unexpected(UnitVerifyError{.kind = UnitVerifyError::Kind::Rederivation,
                                           .declared = unit.elided,
                                           .recomputed = elided,
                                           .start = span.start,
                                           .end = span.end});
  }
  return VerifiedSelection{.start = span.start,
                           .end = span.end,
                           .length = span.end - span.start,
                           .source_length = source.size(),
                           .source = source_cid,
                           .elided = elided};
}

std::expected<RawUnit, UnitDecodeError> admit_decoded_unit(const RawUnit& unit) {
  if (unit.op != DerivationOp::elide) {
    return std::unexpected(UnitDecodeError{.kind = UnitDecodeError::Kind::UnsupportedOp, .op = unit.op});
  }
  // An elision over source material is always at depth 0.
  if (unit.depth != 0) {
    // implied is always 0 here because elision is the only op that gets past the first check.
    return std::unexpected(UnitDecodeError{
        .kind = UnitDecodeError::Kind::DepthMismatch, .op = unit.op, .declared = unit.depth, .implied = 0});
  }
  if (unit.span.start >= unit.span.end) {
    return std::unexpected(
        UnitDecodeError{.kind = UnitDecodeError::Kind::EmptySpan, .start = unit.span.start, .end = unit.span.end});
  }
  // The unit is returned unchanged; its CIDs, its root and whether its span fits any source are
  // left to verify_unit_against_source.
  return unit;
}

std::string display(const RawUnitJsonError& error) {
  // The variant has two alternatives, so anything that is not a json::Error is the
  // UnitDecodeError.
  if (const auto* json_error = std::get_if<json::Error>(&error)) return json_error->display();
  return display(std::get<UnitDecodeError>(error));
}

std::expected<RawUnit, RawUnitJsonError> raw_unit_from_json(std::string_view text) {
  // Admission runs only on a unit that read cleanly, so a JSON fault is reported before any
  // refusal.
  auto unit = read_raw_unit_text(text);
  if (!unit) return std::unexpected(RawUnitJsonError(std::move(unit.error())));
  auto admitted = admit_decoded_unit(*unit);
  if (!admitted) return std::unexpected(RawUnitJsonError(admitted.error()));
  return *admitted;
}

}  // namespace vorn::frame
