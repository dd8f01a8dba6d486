// The journal's records declared once: each table gives the canonical writer
// and the typed reader.

#include "agent-harness/src/journal_record.hpp"

#include "agent-frame/src/dag_union.hpp"
#include "agent-harness/src/journal_codecs.hpp"

namespace vorn::harness {
namespace {

using namespace codecs;
using dag::Word;
using LinkList = dag::List<RecordLink>;

// A kind's fields are the content of a union's variant; every record of the
// journal reports a value of the wrong type by its major type.
constexpr dag::RecordOptions kContent{.kind = "struct variant", .type_faults = frame::TypeFaults::by_major};

// Each spec pairs an enum's type name with its word table, so a Word field writes the enum as its
// word and reads only words the table lists.
constexpr json::EnumSpec kControlOutcomeEnum{"ControlOutcome", kControlOutcomeWords};
constexpr json::EnumSpec kToolReturnKindEnum{"ToolReturnKind", kToolReturnKindWords};
constexpr json::EnumSpec kExecutionResultEnum{"ExecutionResult", kExecutionResultWords};
constexpr json::EnumSpec kVerdictKindEnum{"VerdictKind", frame::kVerdictKindWords};

// The inline records, declared with their own kind of record.
using SessionConfigCodec = dag::External<SessionConfig, &read_session_config_cbor, &write_session_config_cbor>;
using PinsCodec = dag::External<Pins, &read_pins_cbor, &write_pins_cbor>;

// ---------------------------------------------------------------- tool slot changes

constexpr auto returned_fields = dag::fields(
    dag::field<&ToolReturned::event, RecordLink>("event"),
    dag::field<&ToolReturned::sources, LinkList>("sources"),
    dag::field<&ToolReturned::kind, Word<ToolReturnKind, kToolReturnKindEnum>>("kind"),
    dag::field<&ToolReturned::execution, dag::Optional<Word<ExecutionResult, kExecutionResultEnum>>>(
        "execution", dag::omitted_when_absent));
// The execution result is written only when present, so a return without one carries no
// "execution" key at all.
constexpr auto returned_record = dag::record<returned_fields>("ToolSlotChange::Returned", kContent);
// Sources alone, as a change of its own, separate from the sources a return carries.
constexpr auto sources_fields = dag::fields(dag::field<&ToolSources::sources, LinkList>("sources"));
constexpr auto sources_record = dag::record<sources_fields>("ToolSlotChange::Sources", kContent);
// Delivered, resolved and closed each cite the event that closes the slot; closed also keeps a
// reason.
constexpr auto delivered_fields = dag::fields(dag::field<&ToolDelivered::event, RecordLink>("event"));
constexpr auto delivered_record = dag::record<delivered_fields>("ToolSlotChange::Delivered", kContent);
constexpr auto resolved_fields = dag::fields(dag::field<&ToolResolved::event, RecordLink>("event"));
constexpr auto resolved_record = dag::record<resolved_fields>("ToolSlotChange::Resolved", kContent);
// The reason has no codec given, so it uses the one dag::field picks for the member's type.
constexpr auto closed_fields = dag::fields(
    dag::field<&ToolClosed::event, RecordLink>("event"),
    dag::field<&ToolClosed::reason>("reason"));
constexpr auto closed_record = dag::record<closed_fields>("ToolSlotChange::Closed", kContent);

// The word given to each variant names it in the encoded union; "started" is a unit variant and
// carries no fields, the other five carry the records above.
constexpr auto change_variants = dag::variants<ToolSlotChange>(
    dag::unit_variant("started"),
    dag::record_variant<returned_record>("returned"),
    dag::record_variant<sources_record>("sources"),
    dag::record_variant<delivered_record>("delivered"),
    dag::record_variant<resolved_record>("resolved"),
    dag::record_variant<closed_record>("closed"));
// Used as the codec of ToolCall's change field, so a tool call record carries the invocation link
// plus one of these six changes.
constexpr auto change_union = dag::union_of<change_variants>("ToolSlotChange");

// ---------------------------------------------------------------- the kinds

using namespace journal;

// Every link field below is a RecordLink, so it must hold a CID of the dag-cbor profile, the
// profile records are named by.
constexpr auto composition_queued_fields = dag::fields(dag::field<&CompositionQueued::queued, RecordLink>("queued"));
constexpr auto composition_queued_record =
    dag::record<composition_queued_fields>("JournalRecord::CompositionQueued", kContent);

// The page a composition catalog offers, cited by its record CID.
constexpr auto composition_page_fields = dag::fields(dag::field<&CompositionPage::page, RecordLink>("page"));
constexpr auto composition_page_record = dag::record<composition_page_fields>("JournalRecord::CompositionPage", kContent);

// The catalog record itself, by link.
constexpr auto composition_catalog_fields =
    dag::fields(dag::field<&CompositionCatalog::catalog, RecordLink>("catalog"));
constexpr auto composition_catalog_record =
    dag::record<composition_catalog_fields>("JournalRecord::CompositionCatalog", kContent);

// The event that put the proposal forward.
constexpr auto composition_proposed_fields =
    dag::fields(dag::field<&CompositionProposed::event, RecordLink>("event"));
constexpr auto composition_proposed_record =
    dag::record<composition_proposed_fields>("JournalRecord::CompositionProposed", kContent);

// A composition decision, by link; the decision's own fields live in that record.
constexpr auto composition_fields = dag::fields(dag::field<&Composition::decision, RecordLink>("decision"));
constexpr auto composition_record = dag::record<composition_fields>("JournalRecord::Composition", kContent);

// The pins are written inline through read_pins_cbor and write_pins_cbor rather than as a link.
constexpr auto semantic_pins_fields = dag::fields(dag::field<&SemanticPins::pins, PinsCodec>("pins"));
constexpr auto semantic_pins_record = dag::record<semantic_pins_fields>("JournalRecord::SemanticPins", kContent);

// The run's opening record: its schema uses the default codec for its type, the session
// configuration is written inline by its own reader and writer, and the root is a link.
constexpr auto run_fields = dag::fields(
    dag::field<&Run::schema>("schema"),
    dag::field<&Run::config, SessionConfigCodec>("config"),
    dag::field<&Run::root, RecordLink>("root"));
constexpr auto run_record = dag::record<run_fields>("JournalRecord::Run", kContent);

// One operator observation event.
constexpr auto observation_fields = dag::fields(dag::field<&Observation::event, RecordLink>("event"));
constexpr auto observation_record = dag::record<observation_fields>("JournalRecord::Observation", kContent);

// A retained tool output: its event and a name kept as text by the default codec.
constexpr auto tool_output_fields = dag::fields(
    dag::field<&ToolOutput::event, RecordLink>("event"),
    dag::field<&ToolOutput::name>("name"));
constexpr auto tool_output_record = dag::record<tool_output_fields>("JournalRecord::ToolOutput", kContent);

// A batch ties the reply that asked for it to the list of its invocation events and the list of
// its entries.
constexpr auto tool_batch_fields = dag::fields(
    dag::field<&ToolBatch::reply, RecordLink>("reply"),
    dag::field<&ToolBatch::invocations, LinkList>("invocations"),
    dag::field<&ToolBatch::entries, LinkList>("entries"));
constexpr auto tool_batch_record = dag::record<tool_batch_fields>("JournalRecord::ToolBatch", kContent);

// The change is one variant of the tool slot union above, so the record's shape depends on which
// change it is.
constexpr auto tool_call_fields = dag::fields(
    dag::field<&ToolCall::invocation, RecordLink>("invocation"),
    dag::field<&ToolCall::change, dag::UnionCodec<change_union>>("change"));
constexpr auto tool_call_record = dag::record<tool_call_fields>("JournalRecord::ToolCall", kContent);

// A reply names its event and the request it answers.
constexpr auto reply_fields = dag::fields(
    dag::field<&Reply::event, RecordLink>("event"),
    dag::field<&Reply::request, RecordLink>("request"));
constexpr auto reply_record = dag::record<reply_fields>("JournalRecord::Reply", kContent);

// A message the model produced, linked to the reply it came in.
constexpr auto model_message_fields = dag::fields(
    dag::field<&ModelMessage::event, RecordLink>("event"),
    dag::field<&ModelMessage::reply, RecordLink>("reply"));
constexpr auto model_message_record = dag::record<model_message_fields>("JournalRecord::ModelMessage", kContent);

// A verdict on a reply, with the verdict kind written as its word from frame::kVerdictKindWords.
constexpr auto verdict_fields = dag::fields(
    dag::field<&Verdict::event, RecordLink>("event"),
    dag::field<&Verdict::reply, RecordLink>("reply"),
    dag::field<&Verdict::verdict, Word<frame::VerdictKind, kVerdictKindEnum>>("verdict"));
constexpr auto verdict_record = dag::record<verdict_fields>("JournalRecord::Verdict", kContent);

// A failure event and the reply it concerns.
constexpr auto failure_fields = dag::fields(
    dag::field<&Failure::event, RecordLink>("event"),
    dag::field<&Failure::reply, RecordLink>("reply"));
constexpr auto failure_record = dag::record<failure_fields>("JournalRecord::Failure", kContent);

// An intervention event not tied to a request.
constexpr auto intervention_fields = dag::fields(dag::field<&Intervention::event, RecordLink>("event"));
constexpr auto intervention_record = dag::record<intervention_fields>("JournalRecord::Intervention", kContent);

// An intervention tied to a request: the request link comes first, then the event.
constexpr auto request_intervention_fields = dag::fields(
    dag::field<&RequestIntervention::request, RecordLink>("request"),
    dag::field<&RequestIntervention::event, RecordLink>("event"));
constexpr auto request_intervention_record =
    dag::record<request_intervention_fields>("JournalRecord::RequestIntervention", kContent);

// One unit, by link.
constexpr auto unit_fields = dag::fields(dag::field<&Unit::unit, RecordLink>("unit"));
constexpr auto unit_record = dag::record<unit_fields>("JournalRecord::Unit", kContent);

// A packet node and the list of events it carries.
constexpr auto packet_fields = dag::fields(
    dag::field<&Packet::packet, RecordLink>("packet"),
    dag::field<&Packet::events, LinkList>("events"));
constexpr auto packet_record = dag::record<packet_fields>("JournalRecord::Packet", kContent);

// The namespace is written out because Projection is named more than once in scope.
constexpr auto projection_fields = dag::fields(dag::field<&journal::Projection::projection, RecordLink>("projection"));
constexpr auto projection_record = dag::record<projection_fields>("JournalRecord::Projection", kContent);

// One request, by link.
constexpr auto request_fields = dag::fields(dag::field<&Request::request, RecordLink>("request"));
constexpr auto request_record = dag::record<request_fields>("JournalRecord::Request", kContent);

// A resume names the starting node by link and keeps its authority through the default codec for
// its type.
constexpr auto resume_fields = dag::fields(
    dag::field<&Resume::starting, RecordLink>("starting"),
    dag::field<&Resume::authority>("authority"));
constexpr auto resume_record = dag::record<resume_fields>("JournalRecord::Resume", kContent);

// A transcript is only a list of entry links.
constexpr auto transcript_fields = dag::fields(dag::field<&Transcript::entries, LinkList>("entries"));
constexpr auto transcript_record = dag::record<transcript_fields>("JournalRecord::Transcript", kContent);

// The control outcome of a reply, written as its word from kControlOutcomeWords.
constexpr auto outcome_fields = dag::fields(
    dag::field<&Outcome::event, RecordLink>("event"),
    dag::field<&Outcome::reply, RecordLink>("reply"),
    dag::field<&Outcome::control, Word<ControlOutcome, kControlOutcomeEnum>>("control"));
constexpr auto outcome_record = dag::record<outcome_fields>("JournalRecord::Outcome", kContent);

// A retrieval receipt, by link.
constexpr auto retrieval_fields = dag::fields(dag::field<&Retrieval::receipt, RecordLink>("receipt"));
constexpr auto retrieval_record = dag::record<retrieval_fields>("JournalRecord::Retrieval", kContent);

// The 25 variants take their words by position from kJournalKindWords, so that table's order and
// this list's order must agree: a word moved in one without the other would name the wrong record
// kind.
constexpr auto journal_variants = dag::variants<JournalRecord>(
    dag::record_variant<composition_queued_record>(kJournalKindWords[0]),
    dag::record_variant<composition_page_record>(kJournalKindWords[1]),
    dag::record_variant<composition_catalog_record>(kJournalKindWords[2]),
    dag::record_variant<composition_proposed_record>(kJournalKindWords[3]),
    dag::record_variant<composition_record>(kJournalKindWords[4]),
    dag::record_variant<semantic_pins_record>(kJournalKindWords[5]),
    dag::record_variant<run_record>(kJournalKindWords[6]),
    dag::record_variant<observation_record>(kJournalKindWords[7]),
    dag::record_variant<tool_output_record>(kJournalKindWords[8]),
    dag::record_variant<tool_batch_record>(kJournalKindWords[9]),
    dag::record_variant<tool_call_record>(kJournalKindWords[10]),
    dag::record_variant<reply_record>(kJournalKindWords[11]),
    dag::record_variant<model_message_record>(kJournalKindWords[12]),
    dag::record_variant<verdict_record>(kJournalKindWords[13]),
    dag::record_variant<failure_record>(kJournalKindWords[14]),
    dag::record_variant<intervention_record>(kJournalKindWords[15]),
    dag::record_variant<request_intervention_record>(kJournalKindWords[16]),
    dag::record_variant<unit_record>(kJournalKindWords[17]),
    dag::record_variant<packet_record>(kJournalKindWords[18]),
    dag::record_variant<projection_record>(kJournalKindWords[19]),
    dag::record_variant<request_record>(kJournalKindWords[20]),
    dag::record_variant<resume_record>(kJournalKindWords[21]),
    dag::record_variant<transcript_record>(kJournalKindWords[22]),
    dag::record_variant<outcome_record>(kJournalKindWords[23]),
    dag::record_variant<retrieval_record>(kJournalKindWords[24]));
// The payload codec of the envelope below.
constexpr auto journal_union = dag::union_of<journal_variants>("JournalRecord");

// Each node is a payload from the union and a set of parent links.
constexpr auto journal_node_fields = dag::fields(
    dag::field<&JournalNode::payload, dag::UnionCodec<journal_union>>("payload"),
    dag::field<&JournalNode::parents, dag::Set<RecordLink>>("parents"));
// The envelope uses kNodeOptions, unlike the kinds, which use kContent.
constexpr auto journal_node_record = dag::record<journal_node_fields>("MerkleNode", kNodeOptions);

}  // namespace

// Encodes through the envelope record, payload and parents together.
std::vector<std::uint8_t> encode_journal_node(const JournalNode& node) {
  // A node of a few links; a run node with its configuration takes about 500 bytes.
  return dag::encode_record<journal_node_record>(node, 512);
}

// Decoding runs the envelope, then the payload union, then the chosen kind's record; any fault
// comes back as the CodecError.
std::expected<JournalNode, frame::CodecError> decode_journal_node(std::span<const std::uint8_t> bytes) {
  return dag::decode_record<journal_node_record>(bytes);
}

}  // namespace vorn::harness
