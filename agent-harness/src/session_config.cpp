// The contract's one declaration gives its canonical form and both JSON forms.

#include "agent-harness/src/session_config.hpp"

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/json_cbor.hpp"
#include "agent-harness/src/journal_codecs.hpp"

namespace vorn::harness {
namespace {

using namespace codecs;

// Every key may be left out: it keeps its default.
constexpr dag::FieldOptions kDefaulted{.required = false};

constexpr auto session_config_fields = dag::fields(
    dag::field<&SessionConfig::authority>("authority", kDefaulted),
    dag::field<&SessionConfig::authority_context, dag::Optional<dag::JsonValue>>("authority_context", kDefaulted),
    dag::field<&SessionConfig::max_catalog_entries>("max_catalog_entries", kDefaulted),
    dag::field<&SessionConfig::max_fetched_bytes>("max_fetched_bytes", kDefaulted),
    dag::field<&SessionConfig::max_dereferences>("max_dereferences", kDefaulted),
    dag::field<&SessionConfig::max_navigation_calls>("max_navigation_calls", kDefaulted),
    dag::field<&SessionConfig::max_retries>("max_retries", kDefaulted),
    dag::field<&SessionConfig::max_elapsed_ms>("max_elapsed_ms", kDefaulted),
    dag::field<&SessionConfig::max_history_nodes>("max_history_nodes", kDefaulted),
    dag::field<&SessionConfig::max_record_bytes>("max_record_bytes", kDefaulted),
    dag::field<&SessionConfig::max_slice_bytes>("max_slice_bytes", kDefaulted),
    dag::field<&SessionConfig::auxiliary>("auxiliary", kDefaulted),
    dag::field<&SessionConfig::hermetic>("hermetic", kDefaulted),
    dag::field<&SessionConfig::admitted_inputs, dag::Set<dag::Text>>("admitted_inputs", kDefaulted));
constexpr auto session_config_record =
    dag::record<session_config_fields>("SessionConfig", kRecordOptions);

}  // namespace

// Parsing checks only shape: absent keys keep their defaults, and the authority, budget and
// hermetic rules are left to validate_session_config, which callers run separately.
std::expected<SessionConfig, json::Error> parse_session_config(std::string_view text) {
  return json::read_record_text(text, dag::json_form<session_config_record>);
}

std::string session_config_json_text(const SessionConfig& config) {
  return json::record_to_text(config, dag::json_form<session_config_record>);
}

std::expected<json::Value, json::Error> session_config_to_json_value(const SessionConfig& config) {
  // Renders the direct text and parses it back, so the key order is whatever the parsed object
  // value keeps, and the only failure is the parser's own.
  return json::parse(session_config_json_text(config));
}

std::expected<void, HarnessError> validate_session_config(const SessionConfig& config) {
  // When a context is present, the authority must be the CID text of the context's DAG-CBOR bytes
  // under the dag-cbor codec; any other authority text fails, even one that is otherwise valid.
  if (config.authority_context) {
    std::vector<std::uint8_t> bytes;
    // A context that cannot be encoded is reported as Integrity, not Access, carrying the codec's
    // own error.
    if (auto written = frame::cbor_write_json_value(*config.authority_context, bytes); !written) {
      return std::unexpected(codec_error_to_integrity(frame::CodecError::encode(std::move(written.error()))));
    }
    if (frame::cid_text(frame::profile_cid(frame::kDagCborCodec, bytes)) != config.authority) {
      return std::unexpected(HarnessError::access("authority context differs from its content identity"));
    }
  }
  // max_retries is left out on purpose, because zero retries is a valid contract.
  const bool budgets_nonzero = config.max_catalog_entries != 0 && config.max_fetched_bytes != 0 &&
                               config.max_dereferences != 0 && config.max_navigation_calls != 0 &&
                               config.max_elapsed_ms != 0 && config.max_history_nodes != 0 &&
                               config.max_record_bytes != 0 && config.max_slice_bytes != 0;
  // The defaults pass this check: "local-session" is nonempty, and every default budget is above
  // zero.
  if (config.authority.empty() || !budgets_nonzero) {
    return std::unexpected(HarnessError::access("authority and all hard budgets must be nonempty"));
  }
  // Only the hermetic case needs admitted inputs; a non-hermetic run may still list some.
  if (config.hermetic && config.admitted_inputs.empty()) {
    return std::unexpected(HarnessError::access("hermetic sessions require an explicit admitted-input contract"));
  }
  return {};
}

void write_session_config_cbor(frame::CborWriter& writer, const SessionConfig& config) {
  dag::write_record<session_config_record>(writer, config);
}

// Decodes the cursor's next value as the canonical map; a key missing from the map keeps its
// default, as in JSON.
std::expected<SessionConfig, frame::DecodeFault> read_session_config_cbor(frame::CborCursor& cursor) {
  return dag::read_record(cursor, session_config_record);
}

}  // namespace vorn::harness
