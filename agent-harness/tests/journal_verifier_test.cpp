#include "agent-harness/src/journal_verifier.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/session_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;

TEST(JournalVerifier, RecordsTheRunCannotAcceptAreRefusedAndLatchTheSession) {
  // Each builds, in a session holding one recorded request, the record to append.
  const std::pair<const char*, std::function<JournalRecord(Session&, const RequestCommit&)>> cases[] = {
      {"frame integrity: nested run record",
       [](Session& session, const RequestCommit&) { return JournalRecord(journal::Run{2, session.config(), session.root()}); }},
      {"frame integrity: request replay differs from dispatch commitment",
       [](Session& session, const RequestCommit& commit) {
         RequestRecord request = load_request_record(session.store(), commit.request).value();
         request.commitment = session.store().put_source(byte_view(std::string_view("{}"))).value();
         return JournalRecord(journal::Request{store_request_record(session.store(), request).value()});
       }},
  };
  for (const auto& [expected, make] : cases) {
    Session session = fresh_session();
    const RequestCommit commit =
        session.record_request(json_of(R"({"messages":"hi","model":"m"})"), "openai").value();
    const std::uint64_t length = session.journal_len();
    EXPECT_EQ(outcome(session.append(make(session, commit))), expected);
    EXPECT_EQ(session.journal_len(), length);
    EXPECT_TRUE(session.append_failed()) << expected;
  }
}

}  // namespace
}  // namespace vorn::harness
