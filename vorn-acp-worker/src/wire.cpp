/*
 * Declares the JSON layout of a task reply as constant record specs, one per record type, and
 * registers them as json Codec specialisations so that nested records and the end reason find
 * their own specs. Each field list's order is both the key order of the writer and the element
 * order of the array form. A nested type's spec and Codec must come before the record that
 * contains it, which is why the namespaces alternate. task_reply_to_json and task_reply_from_json
 * both work from reply_record.
 */
#include "vorn-acp-worker/src/wire.hpp"

#include "platform/json/record.hpp"

namespace vorn::acp_worker {
namespace {

// Word i stands for enumerator i, as the end-reason wire test checks, so kEndReasonWords must stay
// in the order of EndReason.
inline constexpr json::EnumSpec end_reason_spec{.name = "EndReason", .words = kEndReasonWords};

// Such a field is not required when reading and is written only when the optional holds a value.
// On input, a null for it reads as absent.
constexpr json::FieldOptions optional_part{.required = false, .omit = json::Omit::when_absent};

inline constexpr json::Field<TokenUsage> usage_fields[] = {
    json::field<&TokenUsage::input_tokens>("input_tokens"),
    json::field<&TokenUsage::output_tokens>("output_tokens"),
};
// Keys not listed are skipped in this and every other record. The wire tests' "zzz" inside metrics
// is one example.
inline constexpr json::RecordSpec<TokenUsage> usage_record{
    .name = "TokenUsage", .fields = usage_fields, .unknown_fields = json::UnknownFields::skip};

inline constexpr json::Field<UsageTotals> totals_fields[] = {
    json::field<&UsageTotals::attempts>("attempts"),
    json::field<&UsageTotals::usage_missing>("usage_missing"),
    json::field<&UsageTotals::in_tokens>("in_tokens"),
    json::field<&UsageTotals::out_tokens>("out_tokens"),
    json::field<&UsageTotals::usage_complete>("usage_complete"),
};
inline constexpr json::RecordSpec<UsageTotals> totals_record{
    .name = "UsageTotals", .fields = totals_fields, .unknown_fields = json::UnknownFields::skip};

}  // namespace
}  // namespace vorn::acp_worker

namespace vorn::json {

// These specialisations must be declared before metrics_fields and reply_fields use TokenUsage,
// UsageTotals and EndReason as field types.
template <>
struct Codec<acp_worker::EndReason> : WordCodec<acp_worker::EndReason, acp_worker::end_reason_spec> {};
template <>
struct Codec<acp_worker::TokenUsage> : RecordCodec<acp_worker::usage_record> {};
template <>
struct Codec<acp_worker::UsageTotals> : RecordCodec<acp_worker::totals_record> {};

}  // namespace vorn::json

namespace vorn::acp_worker {
namespace {

// hallucinations is a plain u32 and not an optional part. It is omitted when 0 and becomes 0 when
// missing, but a null is refused as "expected u32".
inline constexpr json::Field<TurnMetrics> metrics_fields[] = {
    json::field<&TurnMetrics::elapsed_ms>("elapsed_ms"),
    json::field<&TurnMetrics::usage>("usage", optional_part),
    json::field<&TurnMetrics::attempts>("attempts", optional_part),
    json::field<&TurnMetrics::cost_usd>("cost_usd", optional_part),
    json::field<&TurnMetrics::model_id>("model_id"),
    json::field<&TurnMetrics::endpoint>("endpoint"),
    json::field<&TurnMetrics::hallucinations>("hallucinations", {.required = false, .omit = json::Omit::when_default}),
    json::field<&TurnMetrics::end_reason>("end_reason", optional_part),
};
inline constexpr json::RecordSpec<TurnMetrics> metrics_record{
    .name = "TurnMetrics", .fields = metrics_fields, .unknown_fields = json::UnknownFields::skip};

}  // namespace
}  // namespace vorn::acp_worker

namespace vorn::json {

template <>
struct Codec<acp_worker::TurnMetrics> : RecordCodec<acp_worker::metrics_record> {};

}  // namespace vorn::json

namespace vorn::acp_worker {
namespace {

inline constexpr json::Field<TaskReply> reply_fields[] = {
    json::field<&TaskReply::model_id>("model_id"),
    json::field<&TaskReply::content>("content"),
    json::field<&TaskReply::diff>("diff"),
    json::field<&TaskReply::empty_diff>("empty_diff"),
    json::field<&TaskReply::diff_applied>("diff_applied"),
    json::field<&TaskReply::emission_shape>("emission_shape", optional_part),
    json::field<&TaskReply::raw_emission>("raw_emission", optional_part),
    json::field<&TaskReply::metrics>("metrics", optional_part),
};
inline constexpr json::RecordSpec<TaskReply> reply_record{
    .name = "TaskReply", .fields = reply_fields, .unknown_fields = json::UnknownFields::skip};

}  // namespace

std::string task_reply_to_json(const TaskReply& reply) {
  // bare_exponent decides how cost_usd is written, for example 1e16 and 1.5e-7 in exponent form,
  // 2.0 keeping its fraction, and null for a non-finite cost.
  return json::record_to_text(reply, reply_record, json::FloatStyle::bare_exponent);
}

std::expected<TaskReply, json::Error> task_reply_from_json(std::string_view text) {
  // TaskReply::create is not involved here, so no check of model_id or recomputation of empty_diff
  // takes place on reading.
  return json::read_record_text(text, reply_record);
}

}  // namespace vorn::acp_worker
