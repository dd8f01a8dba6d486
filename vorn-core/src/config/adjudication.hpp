#pragma once
// `smart_harness.adjudication`: the limits and instruction texts of the
// auxiliary model calls beside a harness session (classifying a recorded
// reply, choosing source material for the next request, nudging a model that
// only described its work), and two composition settings.
//
// Its defaults come from a protocol document built into the module: a TOML
// text holding the seven limits and the three instruction texts. The document
// is read once, on first use; it always reads (a test pins it), and were it
// ever not to, every read of an adjudication table or a `[smart_harness]`
// section would fail with "bundled adjudication protocol is valid TOML: {}"
// as a configuration error rather than stop the host.

#include <cstdint>
#include <string>
#include <string_view>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Refuses unknown keys; every key left out keeps its default. The member
// initialisers are not those defaults: start from
// adjudication_protocol_defaults().
struct AdjudicationSettings {
  bool composition_enabled = false;
  std::uint64_t composition_max_bytes = 262144;
  std::uint64_t timeout_ms = 0;
  std::uint64_t max_calls = 0;
  std::uint64_t total_timeout_ms = 0;
  std::uint64_t max_input_bytes = 0;
  std::uint64_t max_output_bytes = 0;
  std::uint32_t max_output_tokens = 0;
  std::uint64_t initial_tool_bytes = 0;
  std::string system_instruction;
  std::string instruction;
  std::string navigation_instruction;
  std::string nudge;

  friend bool operator==(const AdjudicationSettings&, const AdjudicationSettings&) = default;
};

// The built-in protocol document.
extern const std::string_view adjudication_protocol_document;

// Reads a protocol document: the seven limits and `instruction`,
// `navigation_instruction` and `nudge` are required ("missing field `{}`",
// in that order), `system_instruction` is empty when absent, other keys are
// passed over; the composition settings keep false and 262144.
engine::Read<AdjudicationSettings> read_adjudication_protocol(std::string_view document);

// The built-in document read once, or its failure.
const engine::Read<AdjudicationSettings>& adjudication_protocol();

// A fresh copy of the defaults the built-in document gives (the member
// initialisers, should it not read).
AdjudicationSettings adjudication_protocol_defaults();

// The failure of the built-in document as a configuration error, for the
// records that start from its defaults; nothing when it reads.
engine::Read<void> check_adjudication_protocol();

const engine::Record<AdjudicationSettings>& record_of(engine::Tag<AdjudicationSettings>);

}  // namespace vorn::core::config
