#include "agent-harness/src/journal_verifier.hpp"

#include <type_traits>

#include "agent-harness/src/request_replay.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/src/verifier_retrieval_rules.hpp"

namespace vorn::harness {
namespace {

// The composition format never pins the provider.
constexpr std::string_view kCompositionFormat = "composition-context-v1";

std::expected<void, HarnessError> admit_named_event(Session& session, const Cid& event) {
  auto node = load_event_node(session.store(), event);
  if (!node) return std::unexpected(std::move(node.error()));
  JournalFacts& facts = session.facts();
  const frame::EventBody& body = node->payload;
  if (body.kind.tag == frame::EventKind::Tag::observation && body.origin == frame::Origin::operator_)
    facts.operator_root = body.root;
  facts.events.insert_or_assign(event, std::move(*node));
  return {};
}

std::vector<Cid> entry_events(const Projection& projection) {
  std::vector<Cid> events;
  events.reserve(projection.entries.size());
  for (const Entry& entry : projection.entries) events.push_back(entry.event);
  return events;
}

}  // namespace

std::expected<void, HarnessError> verify_journal_record(Session& session, const JournalNode& node) {
  JournalFacts& facts = session.facts();
  return std::visit(
      [&](const auto& record) -> std::expected<void, HarnessError> {
        using Record = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<Record, journal::Run>) {
          // Only the node that opens a chain may be a run; the session checks
          // that one when it creates or restores the run.
          return std::unexpected(HarnessError::integrity("nested run record"));
        } else if constexpr (std::is_same_v<Record, journal::Projection>) {
          auto projection = load_projection(session.store(), record.projection);
          if (!projection) return std::unexpected(std::move(projection.error()));
          facts.projections.insert(record.projection);
          facts.context_events = entry_events(*projection);
          return {};
        } else if constexpr (std::is_same_v<Record, journal::Request>) {
          auto request = load_request_record(session.store(), record.request);
          if (!request) return std::unexpected(std::move(request.error()));
          // The body the request committed to must still come out of its projection.
          if (auto replayed = check_request_replay(session.store(), *request); !replayed)
            return std::unexpected(std::move(replayed.error()));
          facts.requests.insert(record.request);
          facts.last_request = record.request;
          if (request->format != kCompositionFormat && !facts.provider_format)
            facts.provider_format = request->format;
          return {};
        } else if constexpr (std::is_same_v<Record, journal::Transcript>) {
          facts.transcript_events = record.entries;
          facts.context_events = record.entries;
          return {};
        } else if constexpr (std::is_same_v<Record, journal::Reply>) {
          if (auto admitted = admit_named_event(session, record.event); !admitted) return admitted;
          facts.replies.insert(record.event);
          facts.current_reply = record.event;
          return {};
        } else if constexpr (std::is_same_v<Record, journal::Unit>) {
          return verify_unit(session, record);
        } else if constexpr (std::is_same_v<Record, journal::Packet>) {
          return verify_packet(session, record);
        } else if constexpr (std::is_same_v<Record, journal::Retrieval>) {
          return verify_retrieval(session, record);
        } else if constexpr (requires { record.event; }) {
          return admit_named_event(session, record.event);
        } else {
          (void)node;
          return {};
        }
      },
      node.payload);
}

}  // namespace vorn::harness
