// harness.Session: replies, the model's text, verdicts, failures, control
// outcomes, and the replies to navigation and adjudication requests.

#include <algorithm>
#include <utility>

#include "agent-frame/src/event_records.hpp"
#include "agent-harness-py/src/json_arguments.hpp"
#include "agent-harness-py/src/session_members.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "platform/python/exception.hpp"
#include "platform/text/read_messages.hpp"

namespace vorn::py_modules {
namespace {

using py::Result;

// The verdict word is matched exactly, before anything else is read.
Result<frame::VerdictKind> verdict_kind(std::string_view word) {
  // A verdict's enum value is its word's index in kVerdictKindWords, so that table must list the
  // words in the enum's order; the third word, for instance, gives the enumerator whose value is
  // 2.
  const auto& words = frame::kVerdictKindWords;
  const auto found = std::find(words.begin(), words.end(), word);
  // An unknown word fails with a ValueError whose text comes from unknown_variant, which is given
  // the word list as well as the word.
  if (found == words.end()) return py::fail(PyExc_ValueError, text::read_message::unknown_variant(word, words));
  return static_cast<frame::VerdictKind>(found - words.begin());
}

}  // namespace

Result<std::string> session_record_reply(harness::Session& session, frame::Cid request, py::Bytes bytes) {
  // The reply's bytes go to the session as the Bytes argument holds them, and the new event's CID
  // comes back as text.
  return event_text(session.record_reply(request, bytes.data));
}

Result<std::string> session_record_model_message(harness::Session& session, frame::Cid reply, std::string_view text) {
  return event_text(session.record_model_message(reply, text));
}

Result<py::None> session_record_verdict(harness::Session& session, py::Later<frame::Cid> reply,
                                        std::string_view verdict) {
  auto kind = verdict_kind(verdict);
  // The error is already a Python error, so it is passed on unchanged rather than wrapped again.
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto cid = reply.read();
  if (!cid) return std::unexpected(std::move(cid.error()));
  // Only a known verdict and a readable reply CID reach the session.
  return step_result(session.record_verdict(*cid, *kind));
}

Result<py::None> session_record_failure(harness::Session& session, frame::Cid reply, std::string_view error) {
  return step_result(session.record_failure(reply, error));
}

Result<py::None> session_record_outcome(harness::Session& session, frame::Cid reply, std::string_view outcome,
                                        std::string_view delivered) {
  return step_result(session.record_outcome(reply, outcome, delivered));
}

Result<py::None> record_auxiliary_reply(harness::Session& session, frame::Cid request, std::string_view reply) {
  // One member serves the replies to both navigation and adjudication requests; the reply text is
  // viewed as bytes without copying.
  return step_result(session.record_auxiliary_reply(request, harness::byte_view(reply)));
}

Result<py::None> record_auxiliary_failure(harness::Session& session, frame::Cid request, std::string_view error) {
  return step_result(session.record_auxiliary_failure(request, error));
}

}  // namespace vorn::py_modules
