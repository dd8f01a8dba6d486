/*
 * Gives each HarnessError kind its name and prefix, and turns the errors of the store, codec,
 * event, UTF-8, unit and JSON layers into HarnessErrors. Only store errors become Storage; every
 * other conversion yields Integrity carrying the source error's own display, so the harness prefix
 * lands in front of it.
 */
#include "agent-harness/src/harness_error.hpp"

#include <array>

#include <fmt/format.h>

#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_rules.hpp"
#include "agent-frame/src/store_error.hpp"
#include "agent-frame/src/unit_rules.hpp"
#include "platform/json/error.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::harness {
namespace {

// The two texts of one kind: the name used by debug and the prefix used by display.
struct KindTexts {
  std::string_view name;
  std::string_view prefix;
};

// Looked up by the kind's numeric value, so the rows must stay in the enum's order: Storage,
// Conflict, Integrity, Proposal, Budget, Access.
constexpr std::array<KindTexts, 6> kKinds = {{
    {"Storage", "frame storage: "},
    {"Conflict", "run writer conflict: "},
    {"Integrity", "frame integrity: "},
    {"Proposal", "invalid proposal: "},
    {"Budget", "harness budget exhausted: "},
    {"Access", "frame access denied: "},
}};

const KindTexts& texts_of(HarnessError::Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view harness_error_prefix(HarnessError::Kind kind) { return texts_of(kind).prefix; }
std::string_view harness_error_kind_name(HarnessError::Kind kind) { return texts_of(kind).name; }

// For example Budget with "record bytes limit must be positive" displays as "harness budget
// exhausted: record bytes limit must be positive".
std::string HarnessError::display() const {
  std::string out(harness_error_prefix(kind));
  out += text;
  return out;
}

// The kind's name, not its prefix, leads; the text goes through text::debug_quoted in both
// layouts.
std::string HarnessError::debug(bool multiline) const {
  std::string out(harness_error_kind_name(kind));
  out += multiline ? "(\n    " : "(";
  out += text::debug_quoted(text);
  out += multiline ? ",\n)" : ")";
  return out;
}

// A backend failure keeps only its source text behind a label, and every op other than Get is
// labelled Insert: "record bytes exceed limit 10" on insert displays as "frame storage: Insert:
// record bytes exceed limit 10".
HarnessError store_error_to_storage(const frame::StoreError& error) {
  if (error.kind == frame::StoreError::Kind::Backend) {
    std::string text(error.op == frame::StoreOp::Get ? "Get: " : "Insert: ");
    text += error.source;
    return HarnessError::storage(std::move(text));
  }
  return HarnessError::storage(frame::display(error));
}

HarnessError codec_error_to_integrity(const frame::CodecError& error) {
  return HarnessError::integrity(frame::display(error));
}

HarnessError event_error_to_integrity(const frame::EventError& error) {
  return HarnessError::integrity(frame::display(error));
}

HarnessError utf8_error_to_integrity(const text::Utf8Error& error) { return HarnessError::integrity(error.display()); }

HarnessError unit_error_to_integrity(const frame::UnitMintError& error) {
  return HarnessError::integrity(frame::display(error));
}

HarnessError unit_error_to_integrity(const frame::UnitVerifyError& error) {
  return HarnessError::integrity(frame::display(error));
}

// The count is only formatted into the message; this function does not check it.
HarnessError packet_error_to_integrity(std::size_t parents) {
  return HarnessError::integrity(fmt::format(
      "decoded packet has {} parents: v0 mints a CHAIN, so a packet has zero parents (genesis) or exactly one. A "
      "node with several has no single `prior`, so it is neither genesis nor following \u2014 a third state no "
      "constructor can mint and no forensic reader can name.",
      parents));
}

HarnessError json_error_to_integrity(const json::Error& error) { return HarnessError::integrity(error.display()); }

}  // namespace vorn::harness
