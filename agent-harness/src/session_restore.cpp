// Restoring a run from a durable head: the chain walk, the checks of the
// run's contract and root, the lock, the replay through the verifier and the
// `resume` record.

#include <unordered_set>
#include <utility>
#include <vector>

#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "platform/json/reader.hpp"

namespace vorn::harness {
namespace {

// What a restore without settings allows: the contract's defaults.
constexpr std::uint64_t kDefaultRecordBytes = 67108864;
constexpr std::uint64_t kDefaultWalkBound = 100000;
// The only schema whose runs record enough to be resumed.
constexpr std::uint32_t kResumableSchema = 2;

// A tool batch the previous writer left unfinished is closed with this reason.
constexpr std::string_view kResumeInterruptReason = "resumed after the previous writer stopped";

struct WalkedJournal {
  Cid run;
  JournalNode run_node;
  std::vector<std::pair<Cid, JournalNode>> chain;  // newest first, the run node left out
};

// From the head back to the run record, each node read and decoded once.
std::expected<WalkedJournal, HarnessError> walk_journal(const FrameStore& store, const Cid& head,
                                                        std::uint64_t bound) {
  // Hashed rather than ordered: only membership matters, and a long journal
  // makes each ordered insert a walk through many cold nodes.
  std::unordered_set<Cid, CidHash> visited;
  WalkedJournal walked;
  Cid current = head;
  for (;;) {
    if (!visited.insert(current).second || visited.size() > bound)
      return std::unexpected(HarnessError::integrity("cyclic or oversized journal"));
    auto node = typed_load(store, current, &decode_journal_node);
    if (!node) return std::unexpected(std::move(node.error()));
    if (std::holds_alternative<journal::Run>(node->payload)) {
      walked.run = current;
      walked.run_node = std::move(*node);
      return walked;
    }
    if (node->parents.size() != 1)
      return std::unexpected(HarnessError::integrity("session journal is not a chain"));
    const Cid parent = *node->parents.begin();
    walked.chain.emplace_back(current, std::move(*node));
    current = parent;
  }
}

std::expected<void, HarnessError> check_run_record(const JournalNode& node, const journal::Run& run,
                                                   std::string_view authority, const SessionConfig* settings,
                                                   std::size_t replayed) {
  if (auto valid = validate_session_config(run.config); !valid) return valid;
  if (run.schema == 1)
    return std::unexpected(HarnessError::access(
        "pre-lifecycle schema 1 sessions cannot prove per-call completion; inspect/replay the retained frame or "
        "start a new schema 2 run"));
  if (run.config.authority != authority || !node.parents.empty() || run.schema != kResumableSchema ||
      run.config.hermetic)
    return std::unexpected(HarnessError::access("unsupported schema, authority, or hermetic resume"));
  if (settings && *settings != run.config)
    return std::unexpected(HarnessError::access("resume settings differ from the recorded run contract"));
  if (replayed >= run.config.max_history_nodes) return std::unexpected(HarnessError::budget("restoration journal"));
  return {};
}

// 32 bytes, each an unsigned JSON integer: the nonce that made the run unique.
bool is_invocation_nonce(const json::Value* nonce) {
  if (!nonce || !nonce->is_array() || nonce->as_array().size() != 32) return false;
  for (const json::Value& byte : nonce->as_array())
    if (byte.kind() != json::Kind::unsigned_integer || byte.as_unsigned() > 255) return false;
  return true;
}

// The run's root must be the harness event that opened it, committing the
// recorded contract and the run's nonce.
std::expected<void, HarnessError> check_run_root(const FrameStore& store, const journal::Run& run) {
  auto root = load_root_event(store, run.root);
  if (!root) return std::unexpected(std::move(root.error()));
  auto material = store.read_source_verified(root->content);
  if (!material) return std::unexpected(std::move(material.error()));
  auto document = json::parse(*material);
  if (!document) return std::unexpected(json_error_to_integrity(document.error()));
  const HarnessError uncommitted = HarnessError::integrity("run root does not commit its configuration and occurrence");
  if (root->kind != frame::RootKind::harness_event || root->seq != 0) return std::unexpected(uncommitted);
  auto configuration = session_config_to_json_value(run.config);
  if (!configuration) return std::unexpected(json_error_to_integrity(configuration.error()));
  if (!document->is_object()) return std::unexpected(uncommitted);
  const json::Object& members = document->as_object();
  const json::Value* recorded = members.find("configuration");
  if (!recorded || !(*recorded == *configuration) || !is_invocation_nonce(members.find("invocation_nonce")))
    return std::unexpected(uncommitted);
  return {};
}

}  // namespace

std::expected<Session, HarnessError> Session::restore(const std::string& directory, const Cid& head,
                                                      std::string_view authority, fs::Env& env) {
  return restore_run(directory, head, authority, nullptr, env);
}

std::expected<Session, HarnessError> Session::restore_with_config(const std::string& directory, const Cid& head,
                                                                  const SessionConfig& settings, fs::Env& env) {
  if (auto valid = validate_session_config(settings); !valid) return std::unexpected(std::move(valid.error()));
  return restore_run(directory, head, settings.authority, &settings, env);
}

std::expected<Session, HarnessError> Session::restore_run(const std::string& directory, const Cid& head,
                                                          std::string_view authority, const SessionConfig* settings,
                                                          fs::Env& env) {
  auto store = open_store_directory(directory, settings ? settings->max_record_bytes : kDefaultRecordBytes, env);
  if (!store) return std::unexpected(std::move(store.error()));
  auto walked = walk_journal(*store, head, settings ? settings->max_history_nodes : kDefaultWalkBound);
  if (!walked) return std::unexpected(std::move(walked.error()));
  const journal::Run& run = std::get<journal::Run>(walked->run_node.payload);
  if (auto checked = check_run_record(walked->run_node, run, authority, settings, walked->chain.size()); !checked)
    return std::unexpected(std::move(checked.error()));
  if (auto rooted = check_run_root(*store, run); !rooted) return std::unexpected(std::move(rooted.error()));

  // From here the lock is held; a failure drops the session and releases it.
  auto lock = lock_run(*store, walked->run, head);
  if (!lock) return std::unexpected(std::move(lock.error()));
  Session session(std::move(*store), std::move(*lock), run.config, walked->run, run.root);
  for (auto record = walked->chain.rbegin(); record != walked->chain.rend(); ++record) {
    if (auto verified = session.verify(record->second, record->first); !verified)
      return std::unexpected(std::move(verified.error()));
    session.head_ = record->first;
    ++session.journal_len_;
  }
  if (auto resumed = session.append(journal::Resume{head, std::string(authority)}); !resumed)
    return std::unexpected(std::move(resumed.error()));
  // A batch the previous writer left open is closed slot by slot; a journal
  // without one gets nothing more.
  if (auto interrupted = session.interrupt_tool_batch(kResumeInterruptReason); !interrupted)
    return std::unexpected(std::move(interrupted.error()));
  return session;
}

}  // namespace vorn::harness
