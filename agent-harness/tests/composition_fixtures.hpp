/*
 * `OfferedRun::make` records a rendered request of user messages and loads its projection. It then
 * builds a catalog from the session's facts, stores it, and journals it as offered, and it also
 * stores a navigator actor. Checks read the run through `journal()`. After the first `change()`,
 * `journal()` pairs the changed copy of the facts with the session's store, config, head and
 * journal length, while the session keeps its own facts. `submission` and `park` build proposals
 * against the offered catalog.
 */
#pragma once
// A session that has recorded one request of user messages and offered it
// as a catalog whose view and universe are that request's projection.

#include <optional>
#include <string>
#include <vector>

#include "agent-harness/src/composition_checks.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/composition_writers.hpp"
#include "agent-harness/tests/session_fixtures.hpp"

namespace vorn::harness::testing {

// Messages are user messages whose content is the stem followed by the index, as in "m0" and "m1".
inline std::vector<json::Value> user_messages(std::size_t count, std::string_view stem = "m") {
  std::vector<json::Value> messages;
  for (std::size_t i = 0; i < count; ++i) {
    json::Object message;
    message.insert_or_assign("role", json::Value("user"));
    message.insert_or_assign("content", json::Value(std::string(stem) + std::to_string(i)));
    messages.emplace_back(std::move(message));
  }
  return messages;
}

// Stores a policy record of `max_bytes` and returns its CID, for use as a catalog's policy link.
inline Cid store_policy(Session& session, std::uint64_t max_bytes) {
  return put_record(session.store(), Policy{max_bytes}, &encode_policy).value();
}

struct OfferedRun {
  Session session;
  RequestCommit request;
  Projection view;
  Catalog catalog;
  Cid catalog_cid;
  Cid actor;
  // Facts of the checks' own, once a test has changed them; the session keeps its own.
  std::optional<JournalFacts> changed;
  // Mutable so that the const `journal()` can hand it to the view built over the changed facts.
  mutable RecordMemo memo;

  // What the checks read: the session's view, or the changed facts over its store.
  JournalView journal() const {
    if (!changed) return session.journal_view();
    return JournalView{session.store(), session.config(), *changed, memo, session.head(), session.journal_len()};
  }
  JournalFacts& change() {
    // The copy is taken only once, so later changes pile up on the same facts.
    if (!changed) changed = session.facts();
    return *changed;
  }

  // By default the catalog's policy allows 1 << 20 = 1048576 bytes.
  static OfferedRun make(std::size_t messages, std::uint64_t max_bytes = 1 << 20) {
    Session session = fresh_session();
    json::Object body;
    body.insert_or_assign("model", json::Value("m"));
    // The body's messages stay empty; the listed messages are passed to the recording call on
    // their own.
    body.insert_or_assign("messages", json::Value(json::Array()));
    auto listed = user_messages(messages);
    RequestCommit request = session.record_rendered_request(json::Value(std::move(body)), "openai", listed).value();
    Projection view = load_projection(session.store(), request.projection).value();
    const JournalFacts& facts = session.facts();
    Catalog catalog{std::nullopt,          session.run(), facts.operator_root, request.request,
                    facts.composition_head, request.projection, request.projection, store_policy(session, max_bytes),
                    facts.context_head,     facts.pin_revision, std::nullopt,      view.entries};
    const Cid catalog_cid = put_record(session.store(), catalog, &encode_catalog).value();
    // Journaling the catalog record is what makes it an offered catalog for the checks.
    session.append(journal::CompositionCatalog{catalog_cid}).value();
    const Cid actor = put_record(session.store(), Actor{"navigator", "harness"}, &encode_actor).value();
    return OfferedRun{std::move(session), std::move(request), std::move(view), std::move(catalog), catalog_cid, actor,
                      std::nullopt, {}};
  }

  Submission submission(std::vector<Change> changes) const {
    // The expected head is read from the session's own facts, so a head planted through `change()`
    // is not used here.
    return Submission{std::nullopt, catalog_cid, actor, Proposal{session.facts().composition_head, std::move(changes), {}}};
  }
  Change park(std::size_t entry, std::string reason = "not needed") const {
    // Parks the view entry at the given index, with "not needed" as its reason by default.
    return Change{view.entries[entry].event, ChangeAction::Park, std::move(reason)};
  }
};

}  // namespace vorn::harness::testing
