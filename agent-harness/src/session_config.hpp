#pragma once
// The contract of one harness run: who its authority is, the hard budgets
// that bound it, free host data, and the admitted inputs a hermetic run must
// name. It arrives as JSON text, is validated before anything is stored, and
// is written inline (canonical DAG-CBOR) in the run's first journal record,
// from which a restore reads it back.
//
// Three written forms:
//   direct JSON   one compact object, the 14 keys in field order (the host's
//                 view of the contract)
//   JSON value    the same keys as an object value, so in key byte order when
//                 written (the run's opening document)
//   canonical     a map of all 14 entries in DAG-CBOR key order, inline in the
//                 `run` record (journal_record.hpp)
//
// Reading JSON is strict about shape and lenient about completeness: every
// key may be left out and takes its default; an unknown or repeated key, a
// value of the wrong type and anything after the value fail with the JSON
// reader's positioned texts. The array form gives the fields by position.
// Reading the canonical form is as lenient: an absent key takes its default.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agent-harness/src/harness_error.hpp"
#include "platform/json/error.hpp"
#include "platform/json/value.hpp"

namespace vorn::frame {
class CborCursor;
class CborWriter;
struct DecodeFault;
}  // namespace vorn::frame

namespace vorn::harness {

struct SessionConfig {
  std::string authority = "local-session";  // the text form of authority_context's CID, when that is present
  std::optional<json::Value> authority_context;
  std::uint64_t max_catalog_entries = 64;  // cards of a page, entries of a catalog, changes of a proposal
  std::uint64_t max_fetched_bytes = 4194304;
  std::uint64_t max_dereferences = 32;
  std::uint64_t max_navigation_calls = 8;
  std::uint64_t max_retries = 2;  // may be 0
  std::uint64_t max_elapsed_ms = 30000;
  std::uint64_t max_history_nodes = 100000;  // the `run` record included
  std::uint64_t max_record_bytes = 67108864;
  std::uint64_t max_slice_bytes = 16384;
  json::Value auxiliary;  // null by default; never checked
  bool hermetic = false;
  std::set<std::string> admitted_inputs;

  // Two contracts are the same when all 14 fields are: texts byte for byte,
  // JSON values by JSON equality (an integer never equals a float), the
  // admitted inputs as sets. A restore refuses settings that differ.
  friend bool operator==(const SessionConfig&, const SessionConfig&) = default;
};

// The contract from JSON text (object or array form).
std::expected<SessionConfig, json::Error> parse_session_config(std::string_view text);
// The direct JSON form.
std::string session_config_json_text(const SessionConfig& config);
// The JSON value form. Fails only when a JSON value it holds nests deeper
// than a JSON text may.
std::expected<json::Value, json::Error> session_config_to_json_value(const SessionConfig& config);

// Checks, in order, each failing as Access unless said otherwise:
//   an authority_context must be named by `authority`, the text of the
//     dag-cbor CID of its DAG-CBOR form: "authority context differs from its
//     content identity" (Integrity with the codec's text if it cannot be encoded);
//   the authority and the eight hard budgets (all but max_retries) must be
//     nonzero: "authority and all hard budgets must be nonempty";
//   a hermetic run must admit some input: "hermetic sessions require an
//     explicit admitted-input contract".
std::expected<void, HarnessError> validate_session_config(const SessionConfig& config);

// The canonical map, and its typed reader (the cursor's next value).
void write_session_config_cbor(frame::CborWriter& writer, const SessionConfig& config);
std::expected<SessionConfig, frame::DecodeFault> read_session_config_cbor(frame::CborCursor& cursor);

}  // namespace vorn::harness
