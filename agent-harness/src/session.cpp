/*
 * A Session owns a store, the run's writer lock, the configuration, the journal facts and a memo
 * of records already decoded. create writes the opening document, the root record and the run
 * record, takes the lock, and writes the first head. admit_event stores a payload, picks its root,
 * admits the node against the known events and writes it. append checks the writer and head,
 * stores the journal record, verifies it, and rewrites the head file before advancing head_ and
 * journal_len_. Once an append fails, every later append and tool-slot query returns the latched
 * error.
 */
#include "agent-harness/src/session.hpp"

#include <unistd.h>

#include <cerrno>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/event_admission.hpp"
#include "agent-harness/src/journal_verifier.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/verifier_context.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/os_error.hpp"

namespace vorn::harness {
namespace {

class SteadyClock final : public SessionClock {
 public:
  std::chrono::nanoseconds elapsed() const override {
    const auto now = std::chrono::steady_clock::now();
    // If the clock reads before the start, elapsed is clamped to zero instead of going negative.
    return now < start_ ? std::chrono::nanoseconds::zero() : now - start_;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// {"configuration": <contract>, "invocation_nonce": [32 bytes]}, compact, keys in byte order.
std::expected<std::string, HarnessError> opening_document(const SessionConfig& config) {
  std::uint8_t nonce[32];
  // The random nonce sits in the document that the root and run records are derived from. Two runs
  // with identical configurations therefore get different run CIDs.
  if (getentropy(nonce, sizeof nonce) != 0) return std::unexpected(HarnessError::storage(text::os_error_text(errno)));
  auto configuration = session_config_to_json_value(config);
  if (!configuration) return std::unexpected(json_error_to_integrity(configuration.error()));
  json::Array bytes;
  bytes.reserve(sizeof nonce);
  for (std::uint8_t byte : nonce) bytes.emplace_back(json::Value::unsigned_integer(byte));
  json::Object document;
  document.insert_or_assign("configuration", std::move(*configuration));
  document.insert_or_assign("invocation_nonce", json::Value(std::move(bytes)));
  return json::json_value_to_text(json::Value(std::move(document)));
}

}  // namespace

std::unique_ptr<SessionClock> steady_session_clock() { return std::make_unique<SteadyClock>(); }

// Stops at the first text that does not parse and returns no partial list.
std::expected<std::vector<Cid>, HarnessError> parse_cid_texts(std::span<const std::string> texts) {
  std::vector<Cid> cids;
  cids.reserve(texts.size());
  for (const std::string& text : texts) {
    auto cid = frame::parse_profile_cid(text);
    if (!cid) return std::unexpected(codec_error_to_integrity(cid.error()));
    cids.push_back(*cid);
  }
  return cids;
}

// head_ starts at the run record itself, so the first journal record takes the run as its parent.
Session::Session(FrameStore store, RunLock lock, SessionConfig config, const Cid& run, const Cid& root)
    : store_(std::move(store)),
      lock_(std::move(lock)),
      config_(std::move(config)),
      head_(run),
      run_(run),
      clock_(steady_session_clock()) {
  facts_.run_node = run;
  facts_.operator_root = root;
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

Session Session::from_parts(FrameStore store, RunLock lock, SessionConfig config, const Cid& run, const Cid& root) {
  return Session(std::move(store), std::move(lock), std::move(config), run, root);
}

std::expected<Session, HarnessError> Session::create(FrameStore store, SessionConfig config) {
  if (auto valid = validate_session_config(config); !valid) return std::unexpected(std::move(valid.error()));
  auto document = opening_document(config);
  if (!document) return std::unexpected(std::move(document.error()));
  // The run node is named before anything is written: a contract it cannot
  // hold (one nested too deep for the canonical reader) leaves the store as
  // it was.
  const frame::RootEvent root_event{frame::RootKind::harness_event, frame::cid_for_raw_bytes(byte_view(*document)), 0};
  // The root CID is computed from the encoded root event before anything is stored.
  const Cid root = frame::profile_cid(frame::kDagCborCodec, frame::encode_root_event(root_event));
  std::vector<std::uint8_t> run_node = encode_journal_node(JournalNode{journal::Run{2, config, root}, {}});
  if (auto named = name_canonical_record(run_node); !named) return std::unexpected(std::move(named.error()));

  if (auto content = store.put_source(byte_view(*document)); !content)
    return std::unexpected(std::move(content.error()));
  if (auto stored = put_root_record(store, root_event); !stored) return std::unexpected(std::move(stored.error()));
  auto run = put_canonical_record(store, std::move(run_node));
  if (!run) return std::unexpected(std::move(run.error()));
  // An absent expected head means this run must not have a head file yet.
  auto lock = lock_run(store, *run, std::nullopt);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // A failed head write drops the lock on the way out.
  if (auto head = rewrite_head(store, *lock, std::nullopt, *run); !head) return std::unexpected(std::move(head.error()));
  return from_parts(std::move(store), std::move(*lock), std::move(config), *run, root);
}

std::expected<Session, HarnessError> Session::in_memory(SessionConfig config) {
  // The memory store takes the configuration's record size limit. The lock taken on it holds no
  // file.
  auto store = open_store_memory(config.max_record_bytes);
  if (!store) return std::unexpected(std::move(store.error()));
  return create(std::move(*store), std::move(config));
}

std::optional<std::string> Session::checkpoint_path() const {
  // Only the directory form has a head file to point at.
  if (!store_.is_directory()) return std::nullopt;
  return store_.head_path(run_);
}

// This compares the head file with the head this session last wrote.
std::expected<void, HarnessError> Session::ensure_writer() const { return check_writer_head(store_, lock_, head_); }

JournalView Session::journal_view() const { return JournalView{store_, config_, facts_, memo_, head_, journal_len_}; }

std::expected<void, HarnessError> Session::verify(const JournalNode& node, const Cid& cid) {
  // When called from append_unlatched, head_ and journal_len_ still hold their pre-append values
  // here.
  VerifierContext context{journal_view(), facts_};
  return verify_journal_record(context, node, cid);
}

std::expected<AdmittedEvent, HarnessError> Session::admit_event(frame::Origin origin, const frame::EventKind& kind,
                                                                std::span<const std::uint8_t> payload, CidSet parents,
                                                                CidSet sources, std::uint32_t depth) {
  // The payload is stored before admission. A refused node therefore leaves its payload, and any
  // own root, already in the store.
  auto payload_cid = put_kept_source(store_, memo_, payload);
  if (!payload_cid) return std::unexpected(std::move(payload_cid.error()));

  Cid root = facts_.operator_root;
  using Tag = frame::EventKind::Tag;
  // Retrieval and elision events inherit the root of their first source event, and an unknown or
  // missing source is an integrity error. An operator observation gets its own operator_prompt
  // root at the current journal length. Every other event keeps the session's operator root.
  if (kind.tag == Tag::retrieval || kind.tag == Tag::elision) {
    const auto source = sources.empty() ? facts_.events.end() : facts_.events.find(*sources.begin());
    if (source == facts_.events.end()) return std::unexpected(HarnessError::integrity("derived source is absent"));
    root = source->second.payload.root;
  } else if (kind.tag == Tag::observation && origin == frame::Origin::operator_) {
    auto own =
        put_kept_root(store_, memo_, frame::RootEvent{frame::RootKind::operator_prompt, *payload_cid, journal_len_});
    if (!own) return std::unexpected(std::move(own.error()));
    root = *own;
  }

  frame::EventNode node{frame::EventBody{root, origin, kind, *payload_cid, journal_len_, std::move(sources), depth},
                        std::move(parents)};
  // Admission runs before the node record is written, so a refused node writes no event record.
  if (auto admitted = admit_among_known_events(facts_, node); !admitted)
    return std::unexpected(std::move(admitted.error()));

  auto cid = put_canonical_record(store_, frame::encode_event_node(node));
  if (!cid) return std::unexpected(std::move(cid.error()));
  // Every field of a node is written, so the node decodes back to this value:
  // the verifier of the record that names it need not decode it again.
  memo_.events.keep(*cid, std::make_shared<const frame::EventNode>(node));
  // The body is moved out only after the node has been copied into the memo.
  return AdmittedEvent{*cid, std::move(node.payload)};
}

std::expected<void, HarnessError> Session::append(JournalRecord record) {
  if (append_failed_) return std::unexpected(latch_error());
  auto appended = append_unlatched(std::move(record));
  // Any failure latches the session, including one after the record was stored.
  if (!appended) latch();
  return appended;
}

std::expected<void, HarnessError> Session::append_unlatched(JournalRecord record) {
  // The head file is read again before each write, so a head moved by anyone else stops the append
  // here.
  if (auto writer = check_writer_head(store_, lock_, head_); !writer) return writer;
  // The limit counts the records this session has appended.
  if (journal_len_ >= config_.max_history_nodes) return std::unexpected(HarnessError::budget("session journal"));
  // Each record's single parent is the current head, which chains the journal.
  const JournalNode node{std::move(record), CidSet{head_}};
  auto cid = store_journal_record(store_, node);
  if (!cid) return std::unexpected(std::move(cid.error()));
  // The record is already stored when it is verified. If verification fails, the head file and
  // head_ stay on the previous record.
  if (auto verified = verify(node, *cid); !verified) return verified;
  if (auto rewritten = rewrite_head(store_, lock_, head_, *cid); !rewritten) return rewritten;
  // head_ and the length advance only after the head file names the new record.
  head_ = *cid;
  ++journal_len_;
  return {};
}

std::expected<void, HarnessError> Session::ensure_no_open_tool_batch() const {
  // After a failed append, queries refuse instead of answering from facts that may not match the
  // journal.
  if (append_failed_) return std::unexpected(latch_error());
  return vorn::harness::ensure_no_open_tool_batch(facts_);
}

std::expected<const ToolSlot*, HarnessError> Session::find_tool_slot(const Cid& invocation) const {
  if (append_failed_) return std::unexpected(latch_error());
  return vorn::harness::find_tool_slot(facts_, invocation);
}

}  // namespace vorn::harness
