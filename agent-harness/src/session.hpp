#pragma once
// A harness session: the single writer of one run.
//
// A run is a chain of journal nodes in a FrameStore. Its first node, the
// `run` record {schema 2, the contract, the root event}, names the run; the
// root event's material is a JSON document holding the contract and 32 fresh
// random bytes, so every creation names a new run. Each later node carries one
// JournalRecord and the previous head as its only parent; the head file
// names the latest node.
//
// Every record goes through append(), in this order: the failure latch, the
// writer and head check, the history budget, storing the node, the journal
// verifier, the head rewrite; only then do `head` and `journal_len` move. A
// failure after the latch check sets the latch, and from then on nothing more
// can be journalled: the way out is to drop the session and restore the
// run's head in a new one. Every event is stored through admit_event(),
// which journals nothing; the record naming the event admits it.
//
// A session is used from one thread at a time (the Python object's borrow
// flag serialises callers). Dropping it releases the run lock in the process
// that took it; the stored files stay.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/composition_records.hpp"
#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/run_lock.hpp"
#include "agent-harness/src/selection_rules.hpp"
#include "agent-harness/src/session_config.hpp"
#include "agent-harness/src/tool_checks.hpp"
#include "agent-harness/src/turn_budget.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

struct JournalView;  // verifier_context.hpp
namespace testing {
struct SessionInternals;
}

// The session's monotonic clock: the time since the session's state was
// built, never negative. Behind an interface so tests can move time.
class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual std::chrono::nanoseconds elapsed() const = 0;
};
std::unique_ptr<SessionClock> steady_session_clock();

// The text of the failure latch.
inline constexpr std::string_view kLatchText =
    "session aborted after a failed journal append; restore a verified checkpoint";
// What every step of a latched session fails with.
inline HarnessError latch_error() { return HarnessError::storage(std::string(kLatchText)); }

struct AdmittedEvent {
  Cid cid;
  frame::EventBody body;
};

// What commit_request gives: the rendered body and the CIDs of the records.
struct RequestCommit {
  std::string body;
  Cid request;
  Cid projection;
  std::optional<Cid> composition;
};

class Session {
 public:
  // Validates the contract, stores the opening document, the root event and
  // the `run` node, takes the run lock and writes the first head.
  static std::expected<Session, HarnessError> create(FrameStore store, SessionConfig config);
  // In a memory store limited by the contract's max_record_bytes.
  static std::expected<Session, HarnessError> in_memory(SessionConfig config);
  // The state of a run whose `run` node is `run` and whose head it is.
  static Session from_parts(FrameStore store, RunLock lock, SessionConfig config, const Cid& run, const Cid& root);

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  const SessionConfig& config() const { return config_; }
  const FrameStore& store() const { return store_; }
  FrameStore& store() { return store_; }
  const RunLock& lock() const { return lock_; }
  const Cid& head() const { return head_; }
  const Cid& run() const { return run_; }
  // The active root: the run's, then that of the latest journalled operator observation.
  const Cid& root() const { return facts_.operator_root; }
  std::uint64_t journal_len() const { return journal_len_; }
  bool append_failed() const { return append_failed_; }
  void latch() {
    append_failed_ = true;
    memo_.clear();
  }
  // What the journal has established. Only the verifier changes it, for the
  // records it accepts, and the session's own steps replace the context.
  const JournalFacts& facts() const { return facts_; }
  // What the verifier's checks read: store, contract, facts, head, length,
  // and the memo of what this session just decoded, checked or rendered.
  JournalView journal_view() const;
  const SessionClock& clock() const { return *clock_; }
  void set_clock(std::unique_ptr<SessionClock> clock) { clock_ = std::move(clock); }

  // <root>/heads/<run> for a directory store; absent in memory.
  std::optional<std::string> checkpoint_path() const;
  // The writer check alone.
  std::expected<void, HarnessError> ensure_writer() const;

  // Stores the payload and the event node under the frame's admission rules;
  // journals nothing and leaves the facts as they are.
  std::expected<AdmittedEvent, HarnessError> admit_event(frame::Origin origin, const frame::EventKind& kind,
                                                         std::span<const std::uint8_t> payload, CidSet parents,
                                                         CidSet sources, std::uint32_t depth);
  // The one journal append.
  std::expected<void, HarnessError> append(JournalRecord record);

  // Tool slots: the latch text, then Integrity "tool batch is incomplete; ..."
  // while a slot is open.
  std::expected<void, HarnessError> ensure_no_open_tool_batch() const;
  // The latch text, then Integrity "tool invocation is not admitted".
  std::expected<const ToolSlot*, HarnessError> find_tool_slot(const Cid& invocation) const;

  // Requests (session_requests.cpp).
  std::expected<RequestCommit, HarnessError> record_request(json::Value body, std::string_view format);
  std::expected<RequestCommit, HarnessError> record_rendered_request(json::Value body, std::string_view format,
                                                                     std::vector<json::Value> messages);
  // One entry per message: an occurrence of the current context with the
  // same bytes is reused (first in, first out); every other message becomes
  // a new observation or intervention event, journalled. The context then
  // holds exactly the entries' events.
  std::expected<std::vector<Entry>, HarnessError> project_messages(std::span<const json::Value> messages);

  // Transcripts and host messages (session_transcripts.cpp).
  std::expected<void, HarnessError> record_messages(std::span<const json::Value> messages);
  std::expected<Cid, HarnessError> record_host_envelope(const json::Value& message, const Cid& parent);
  std::expected<Cid, HarnessError> record_host_message(std::string_view text, const Cid& parent);
  std::expected<Cid, HarnessError> record_intervention(std::span<const std::uint8_t> text, const Cid& parent);
  std::expected<std::vector<json::Value>, HarnessError> restored_messages() const;

  // Restore (session_restore.cpp): reopens the run whose journal ends at
  // `head` in the store at `directory`, as its writer. The journal is walked
  // back to its `run` record and proved to be one chain of canonical records,
  // the run's contract and root are checked, the run lock is taken with
  // `head` as the expected head, every record is replayed through the
  // verifier, and a `resume` record is journalled. Nothing is written and
  // no lock is held until every record has been read and the run checked.
  // Without settings the store keeps records of at most 64 MiB, whatever
  // the run recorded, and the walk reaches at most 100000 nodes.
  static std::expected<Session, HarnessError> restore(const std::string& directory, const Cid& head,
                                                      std::string_view authority, fs::Env& env = fs::posix_env());
  // The same under settings, which must validate and agree with the
  // recorded contract; their authority is the one resumed under.
  static std::expected<Session, HarnessError> restore_with_config(const std::string& directory, const Cid& head,
                                                                  const SessionConfig& settings,
                                                                  fs::Env& env = fs::posix_env());

  // Turns, replies, model text, verdicts, failures and control outcomes
  // (session_turns.cpp). A reply is recorded as a pending model observation
  // of its request; it may get its assistant text once, and is then
  // adjudicated once by a verdict, a failure, a control outcome or a tool
  // batch. Each operation's own checks fail before anything is stored and
  // leave the session usable; the verifier's refusal inside the append
  // latches it.
  //
  // Opens a turn: the turn's budgets start again from zero and the model's
  // context becomes the transcript again. Checks nothing, not even the latch.
  void start_turn();
  // Charges the host's own navigation time to the turn, saturating.
  void account_navigation_elapsed(std::uint64_t milliseconds);
  const TurnBudget& turn() const { return turn_; }
  // The reply observation's event.
  std::expected<Cid, HarnessError> record_reply(const Cid& request, std::span<const std::uint8_t> bytes);
  // The event holding {"content": text, "role": "assistant"}.
  std::expected<Cid, HarnessError> record_model_message(const Cid& reply, std::string_view text);
  std::expected<void, HarnessError> record_verdict(const Cid& reply, frame::VerdictKind verdict);
  std::expected<void, HarnessError> record_failure(const Cid& reply, std::string_view error);
  // `outcome` is a control outcome word; a tool dispatch is only ever
  // journalled by a tool batch.
  std::expected<void, HarnessError> record_outcome(const Cid& reply, std::string_view outcome,
                                                   std::string_view delivered);
  // The reply to, or the failure of, a navigation or adjudication request
  // the session journalled as a harness intervention.
  std::expected<void, HarnessError> record_auxiliary_reply(const Cid& request, std::span<const std::uint8_t> bytes);
  std::expected<void, HarnessError> record_auxiliary_failure(const Cid& request, std::string_view error);

  // Tool batches (session_tools.cpp). A batch journals the reply's calls as
  // invocation events, one slot each; every later step of a call journals one
  // `tool_call` record, and the slot changes when the verifier admits it.
  // Steps the host acts on check the writer first and latch when it fails.
  //
  // The invocations of `calls` (normalized, in call order), after the
  // batch's `messages` (ending at the assistant envelope) are projected.
  std::expected<std::vector<Cid>, HarnessError> begin_tool_batch(const Cid& reply, std::span<const json::Value> calls,
                                                                 std::span<const json::Value> messages);
  std::expected<void, HarnessError> start_tool_call(const Cid& invocation);
  // The return event of a started call.
  std::expected<Cid, HarnessError> record_tool_return(const Cid& invocation, std::span<const std::uint8_t> bytes,
                                                      const ToolReturnInput& input);
  // Attaches retained tool outputs to an undelivered return; none journals nothing.
  std::expected<void, HarnessError> record_tool_sources(const Cid& invocation, std::span<const Cid> sources);
  // The provider's tool message for a returned call, in batch order.
  std::expected<void, HarnessError> record_tool_delivery(const Cid& invocation, const json::Value& message);
  // Settles a call that never started with the host's own tool message.
  std::expected<void, HarnessError> resolve_tool_call(const Cid& invocation, const json::Value& message);
  // Closes every open slot, in batch order, with a recovery notice carrying
  // `reason`, without running anything again; gives restored_messages().
  // Restore calls it to close a batch its previous writer left open.
  std::expected<std::vector<json::Value>, HarnessError> interrupt_tool_batch(std::string_view reason);
  // Journals a tool's own output so a return of this batch can cite it.
  std::expected<Cid, HarnessError> retain_tool_output(std::string_view name, std::span<const std::uint8_t> bytes);
  // Selection, retention, catalog and navigation (session_selection.cpp, session_catalog.cpp).
  std::expected<std::vector<SelectionCandidate>, HarnessError> selection_candidates(
      std::span<const json::Value> messages, std::span<const Entry> entries) const;
  // Checks the selection, elides every dropped first-hand occurrence into a
  // unit, chains the units in a packet and inserts the re-read notice; the
  // kept messages, notice included, must fit `budget`.
  std::expected<std::vector<json::Value>, HarnessError> apply_selection(std::span<const json::Value> messages,
                                                                        std::span<const Entry> entries,
                                                                        std::span<const SelectionCandidate> candidates,
                                                                        std::span<const Cid> selected,
                                                                        std::uint64_t budget);
  std::expected<json::Value, HarnessError> catalog(std::span<const json::Value> messages, std::uint64_t max_bytes);
  std::expected<std::vector<json::Value>, HarnessError> project(std::span<const json::Value> messages,
                                                                std::uint64_t max_bytes);
  std::expected<std::vector<json::Value>, HarnessError> project_selection(std::span<const json::Value> messages,
                                                                          std::span<const std::string> selected,
                                                                          std::uint64_t max_bytes);
  std::expected<Cid, HarnessError> record_navigation_request(const json::Value& catalog, std::string_view prompt);
  std::expected<Cid, HarnessError> record_adjudication_request(const Cid& reply, std::string_view prompt);
  std::expected<std::string, HarnessError> replay(const Cid& request) const;

  // Packets and bounded re-reads (session_retrieval.cpp).
  // Stores a packet node of `units`, chained to the latest journalled packet,
  // and journals it with the elision events that stand for its units.
  std::expected<Cid, HarnessError> record_packet(std::vector<Cid> units, std::vector<Cid> events);
  // One slice of an admitted event's payload or of a packet's rendered text,
  // read within the turn's fetch and dereference budgets and journalled with
  // its receipt; gives the page of retrieval_resolver.hpp.
  std::expected<json::Value, HarnessError> re_read(std::string_view cid, std::uint64_t offset,
                                                   std::uint64_t max_bytes);

 private:
  // Tests set up states of the facts and the turn that no journal leads to.
  friend struct testing::SessionInternals;

  static std::expected<Session, HarnessError> restore_run(const std::string& directory, const Cid& head,
                                                          std::string_view authority, const SessionConfig* settings,
                                                          fs::Env& env);
  Session(FrameStore store, RunLock lock, SessionConfig config, const Cid& run, const Cid& root);
  std::expected<RequestCommit, HarnessError> commit_request(json::Value body, std::string_view format,
                                                            std::string_view key, std::vector<json::Value> messages,
                                                            std::string_view renderer);
  std::expected<void, HarnessError> append_unlatched(JournalRecord record);
  // The journal verifier on `node`, stored under `cid`, given only the
  // verifier's context over this session; moving the head is the caller's.
  std::expected<void, HarnessError> verify(const JournalNode& node, const Cid& cid);

  FrameStore store_;
  RunLock lock_;
  SessionConfig config_;
  Cid head_;
  Cid run_;
  std::uint64_t journal_len_ = 1;
  bool append_failed_ = false;
  std::unique_ptr<SessionClock> clock_;
  JournalFacts facts_;
  TurnBudget turn_;  // session_turns.cpp
  mutable RecordMemo memo_;

  // One re-read within the turn's budget (session_retrieval.cpp).
  std::expected<json::Value, HarnessError> re_read_slice(std::string_view cid, std::uint64_t offset,
                                                         std::uint64_t max_bytes);
};

// The check before a step the host acts on: the latch text first, then the
// writer check, whose failure latches the session.
std::expected<void, HarnessError> ensure_writer_before_effects(Session& session);

// CID texts of the dag-cbor profile, in order; the first that fails ends it
// as Integrity with the codec's text.
std::expected<std::vector<Cid>, HarnessError> parse_cid_texts(std::span<const std::string> texts);

}  // namespace vorn::harness
