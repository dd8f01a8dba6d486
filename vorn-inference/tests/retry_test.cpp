// The retry policy: environment overlay, back-off delays and jitter, and the
// retry loop with its warnings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/diag/diag.hpp"
#include "vorn-core/src/stream_errors.hpp"
#include "vorn-inference/src/retry.hpp"

namespace vorn::inference {
namespace {

// The four variables retry_policy_from_env reads; policy_with clears every one of them so that a
// value left set by an earlier case, or by the shell running the tests, cannot leak into the case
// being checked.
constexpr const char* kVariables[] = {"VORN_HTTP_MAX_RETRIES", "VORN_HTTP_BACKOFF_BASE_MS", "VORN_HTTP_BACKOFF_MAX_MS",
                                      "VORN_HTTP_JITTER"};

// The policy made from the defaults with one variable set.
RetryPolicy policy_with(const char* name, const char* value) {
  for (const char* variable : kVariables) ::unsetenv(variable);
  ::setenv(name, value, 1);
  // RetryPolicy{} supplies the defaults that the tests show surviving an unusable value: 500 ms
  // base, 8000 ms cap, 4 retries and jitter on.
  RetryPolicy policy = retry_policy_from_env(RetryPolicy{});
  ::unsetenv(name);
  return policy;
}

TEST(RetryPolicy, MaxRetriesFromEnvironment) {
  // Accepted: decimal digits with an optional leading plus and surrounding whitespace, up to the
  // uint32 maximum. Anything rejected (a minus sign, trailing text, a decimal point, a lone plus,
  // empty text, one past the maximum, a non-ASCII byte) keeps the default of 4 rather than being
  // clamped.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {" 7 ", 7}, {"+7", 7}, {"0", 0}, {"4294967295", 4294967295u},
      {"-1", 4}, {"7x", 4}, {"7.0", 4}, {"+", 4}, {"", 4}, {"4294967296", 4}, {"7\xff", 4},
  };
  for (const auto& [value, retries] : cases) EXPECT_EQ(policy_with("VORN_HTTP_MAX_RETRIES", value).max_retries, retries) << value;
}

TEST(RetryPolicy, JitterFromEnvironment) {
  // Only "off", "false" or "0" turn jitter off, matched without regard to case after trimming.
  // "00" stays on, so the value is matched as text and not read as a number; "no", "disabled" and
  // empty text also stay on.
  const std::pair<const char*, bool> cases[] = {
      {"OFF", false}, {" false ", false}, {"0", false}, {"False", false},
      {"no", true}, {"disabled", true}, {"", true}, {"00", true}, {"true", true},
  };
  for (const auto& [value, jitter] : cases) EXPECT_EQ(policy_with("VORN_HTTP_JITTER", value).jitter, jitter) << value;
}

TEST(RetryPolicy, DelaysFromEnvironment) {
  // The delay variables follow the same number rules in 64 bits: "+0" and the full uint64 range
  // are accepted, while "-5" and "1e4" fall back to the defaults of 500 and 8000.
  EXPECT_EQ(policy_with("VORN_HTTP_BACKOFF_BASE_MS", "+0").base_delay, Millis(0));
  EXPECT_EQ(policy_with("VORN_HTTP_BACKOFF_BASE_MS", "18446744073709551615").base_delay,
            Millis(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(policy_with("VORN_HTTP_BACKOFF_BASE_MS", "-5").base_delay, Millis(500));
  EXPECT_EQ(policy_with("VORN_HTTP_BACKOFF_MAX_MS", "\t20000\n").max_delay, Millis(20000));
  EXPECT_EQ(policy_with("VORN_HTTP_BACKOFF_MAX_MS", "1e4").max_delay, Millis(8000));
  // Fields the variable does not name keep their defaults.
  const RetryPolicy untouched = policy_with("VORN_HTTP_BACKOFF_MAX_MS", "1");
  EXPECT_EQ(untouched.base_delay, Millis(500));
  EXPECT_EQ(untouched.max_retries, 4u);
  EXPECT_TRUE(untouched.jitter);
}

// The fields are given in the order base delay, cap, retries, jitter, which the other aggregate
// initialisers here also rely on.
RetryPolicy without_jitter(std::uint64_t base_ms, std::uint64_t max_ms) {
  return RetryPolicy{Millis(base_ms), Millis(max_ms), 4, false};
}

TEST(Backoff, WithoutJitter) {
  constexpr std::uint64_t forever = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    RetryPolicy policy;
    std::uint32_t attempt;
    std::uint64_t delay_ms;
  };
  // Expected delay = min(cap, base × 2^(max(attempt,1) − 1)). For example, base 500 at attempt 4
  // gives 500 × 8 = 4000, and attempt 5 gives 8000, which meets the cap. Attempts 0 and 1 both
  // give the base, and a base above the cap is cut to the cap.
  const Case cases[] = {
      {without_jitter(500, 8000), 0, 500},
      {without_jitter(500, 8000), 1, 500},
      {without_jitter(500, 8000), 2, 1000},
      {without_jitter(500, 8000), 3, 2000},
      {without_jitter(500, 8000), 4, 4000},
      {without_jitter(500, 8000), 5, 8000},
      {without_jitter(500, 8000), 50, 8000},
      {without_jitter(20000, 8000), 1, 8000},
      {without_jitter(0, 8000), 3, 0},
      // The exponent stops at 31.
      {without_jitter(1, forever), 32, 1ULL << 31},
      {without_jitter(1, forever), 40, 1ULL << 31},
      {without_jitter(1, forever), std::numeric_limits<std::uint32_t>::max(), 1ULL << 31},
      // The product saturates instead of wrapping.
      {without_jitter(1ULL << 40, forever), 32, forever},
      {without_jitter(forever, forever), 2, forever},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backoff_delay(c.policy, c.attempt).count(), c.delay_ms) << c.policy.base_delay.count() << " " << c.attempt;
  }
}

TEST(Jitter, GeneratorSteps) {
  // A Weyl step of 0x9E3779B97F4A7C15 and a xorshift64* output step.
  JitterState state(1);
  EXPECT_EQ(state.next(), 0x47e4ce4b896cdd1dULL);
  EXPECT_EQ(state.next(), 0x806132229cb46b5dULL);
  // state() exposes only the Weyl counter, not the mixed output: seed 1 plus two increments, taken
  // modulo 2^64.
  EXPECT_EQ(state.state(), 0x3c6ef372fe94f82bULL);
  // The all-ones seed makes the counter wrap past 2^64 on the first step, which unsigned
  // arithmetic allows.
  JitterState wrapping(0xffffffffffffffffULL);
  EXPECT_EQ(wrapping.next(), 0xf92cc9e5c6000000ULL);
  EXPECT_EQ(wrapping.next(), 0x102aceb9af8e2597ULL);
}

TEST(Jitter, SeedsFromTheClockWhenZero) {
  constexpr std::uint64_t gamma = 0x9E3779B97F4A7C15ULL;
  JitterState state;
  state.next();
  // One step back from the counter recovers the clock-taken seed. The two checks imply it is the
  // sub-second nanosecond count xored with the increment, with the low bit forced to 1 so the seed
  // is never zero.
  const std::uint64_t seed = state.state() - gamma;
  EXPECT_EQ(seed & 1, 1u);
  EXPECT_LT((seed ^ gamma) & ~std::uint64_t{1}, 1'000'000'000u);  // nanoseconds within one second
}

TEST(Jitter, DelaysSpreadOverTheUpperHalf) {
  const RetryPolicy policy{Millis(500), Millis(8000), 4, true};
  JitterState fixed(1);
  EXPECT_EQ(backoff_delay(policy, 1, fixed), Millis(332));  // 250 + 0x47e4ce4b896cdd1d % 251
  // A jittered delay lies between half the unjittered delay and all of it. Here attempt 1 at base
  // 500 gives 250 to 500 ms; a 1 ms base gives 0 or 1. The overload without a state draws from its
  // own generator, so 2000 calls sample that range.
  for (int i = 0; i < 2000; ++i) {
    const auto delay = backoff_delay(policy, 1).count();
    ASSERT_GE(delay, 250u);
    ASSERT_LE(delay, 500u);
    const auto shortest = backoff_delay(RetryPolicy{Millis(1), Millis(8000), 4, true}, 1).count();
    ASSERT_LE(shortest, 1u);
  }
}

TEST(Jitter, UntouchedByZeroOrUnjitteredDelays) {
  JitterState state(5);
  EXPECT_EQ(backoff_delay(RetryPolicy{Millis(0), Millis(8000), 4, true}, 3, state), Millis(0));
  EXPECT_EQ(backoff_delay(RetryPolicy{Millis(500), Millis(0), 4, true}, 1, state), Millis(0));
  EXPECT_EQ(backoff_delay(without_jitter(500, 8000), 1, state), Millis(500));
  // A zero delay, whether from a zero base or a zero cap, and a policy with jitter off all return
  // without stepping the generator, so the state is still its seed.
  EXPECT_EQ(state.state(), 5u);
}

// ----- the loop -----

using Outcome = std::expected<std::string, core::ErrorChain>;

// The failures the loop tells apart: a 503 is retried; an identity change is recovered at most
// once per call; a 404 ends the call; a prompt overflow wrapped in a 500 is never retried, even
// though its outer message names a 500.
enum class Step { ok, transient, identity, fatal, overflow };

// The attempt number is put into the reply and into the transient message so that each case can
// see which attempt's result the loop returned.
Outcome outcome_of(Step step, int attempt) {
  switch (step) {
    case Step::ok: return "reply " + std::to_string(attempt);
    case Step::transient:
      return std::unexpected(core::ErrorChain::message("Ollama returned 503 Service Unavailable: busy " +
                                                       std::to_string(attempt)));
    case Step::identity:
      return std::unexpected(core::identity_changed("response ID", 2, 3, 4).context("vLLM stream broke"));
    case Step::fatal: return std::unexpected(core::ErrorChain::message("Ollama returned 404 Not Found: gone"));
    case Step::overflow:
      return std::unexpected(core::ErrorChain::message("prompt is too long: 9 > 8")
                                 .context("vLLM returned 500 Internal Server Error: x"));
  }
  // Reached only for a value outside the enumerators; it gives every path a return value.
  return std::unexpected(core::ErrorChain::message("unreachable"));
}

struct LoopRun {
  std::string result;  // the reply, or the display text of the error returned
  int attempts = 0;
  std::vector<std::uint64_t> waits;
  std::vector<std::string> events;  // "message attempt=… delay_ms=… error=…"
};

// Runs `attempt` until it succeeds or the loop gives up, calling `wait` with
// each delay in between: the loop's decisions, driven from the calling thread.
template <class Attempt, class Wait>
std::invoke_result_t<Attempt&> with_retry(const RetryPolicy& policy, Attempt&& attempt, Wait&& wait) {
  RetryLoop loop(policy);
  for (;;) {
    std::invoke_result_t<Attempt&> outcome = attempt();
    // On success the outcome is returned at once. Otherwise after_failure judges the error chain,
    // and an empty delay means the loop gives up and returns that last error unchanged.
    if (outcome) return outcome;
    const std::optional<Millis> delay = loop.after_failure(outcome.error());
    if (!delay) return outcome;
    wait(*delay);
  }
}

LoopRun run_loop(std::uint32_t max_retries, const std::vector<Step>& script) {
  diag::Capture capture;
  LoopRun run;
  // With jitter off the waits are exact doublings from 500 ms. script.at throws if the loop tries
  // more attempts than the case scripts, which fails the test instead of reading past the end.
  const RetryPolicy policy{Millis(500), Millis(8000), max_retries, false};
  Outcome outcome = with_retry(
      policy,
      [&] {
        const int attempt = run.attempts++;
        return outcome_of(script.at(static_cast<std::size_t>(attempt)), attempt);
      },
      [&](Millis delay) { run.waits.push_back(delay.count()); });
  // As the cases show, display() gives only the outermost context of a chain, such as "vLLM stream
  // broke" for an identity change.
  run.result = outcome ? *outcome : outcome.error().display();
  // Every event caught while the capture lives must be a retry warning. Each is flattened to its
  // message followed by name=value fields, kept in the order they were emitted.
  for (const diag::Event& event : capture.events()) {
    EXPECT_EQ(event.target, "vorn_core::retry");
    EXPECT_EQ(event.level, diag::Level::warn);
    std::string line = event.message;
    for (const diag::Field& field : event.fields) line += " " + field.name + "=" + field.value;
    run.events.push_back(line);
  }
  return run;
}

TEST(WithRetry, Scenarios) {
  using enum Step;
  struct Case {
    const char* name;
    std::uint32_t max_retries;
    std::vector<Step> script;
    std::string result;
    int attempts;
    std::vector<std::uint64_t> waits;
    std::vector<std::string> events;
  };
  const std::string busy = "Ollama returned 503 Service Unavailable: busy ";
  // The attempt field counts failures so far, starting at 1. A second identity change logs
  // "exhausted" even with retries left. With no retries an identity change still logs, while a
  // transient failure logs nothing. A final failure after the retries run out is returned without
  // an event.
  const Case cases[] = {
      {"success at once", 4, {ok}, "reply 0", 1, {}, {}},
      {"success after two transient failures", 4, {transient, transient, ok}, "reply 2", 3, {500, 1000},
       {"retrying inference request attempt=1 delay_ms=500 error=" + busy + "0",
        "retrying inference request attempt=2 delay_ms=1000 error=" + busy + "1"}},
      {"transient until the retries run out", 2, {transient, transient, transient}, busy + "2", 3, {500, 1000},
       {"retrying inference request attempt=1 delay_ms=500 error=" + busy + "0",
        "retrying inference request attempt=2 delay_ms=1000 error=" + busy + "1"}},
      {"no retries: one attempt and no event", 0, {transient}, busy + "0", 1, {}, {}},
      {"no retries: an identity change ends the call", 0, {identity}, "vLLM stream broke", 1, {},
       {"stream identity recovery exhausted attempt=1 error=vLLM stream broke"}},
      {"fatal at once", 4, {fatal}, "Ollama returned 404 Not Found: gone", 1, {}, {}},
      {"overflow never retried", 4, {overflow}, "vLLM returned 500 Internal Server Error: x", 1, {}, {}},
      {"one identity recovery per call", 4, {transient, identity, identity}, "vLLM stream broke", 3, {500, 1000},
       {"retrying inference request attempt=1 delay_ms=500 error=" + busy + "0",
        "retrying inference request attempt=2 delay_ms=1000 error=vLLM stream broke",
        "stream identity recovery exhausted attempt=3 error=vLLM stream broke"}},
      {"identity change after four transient failures", 4, {transient, transient, transient, transient, identity},
       "vLLM stream broke", 5, {500, 1000, 2000, 4000},
       {"retrying inference request attempt=1 delay_ms=500 error=" + busy + "0",
        "retrying inference request attempt=2 delay_ms=1000 error=" + busy + "1",
        "retrying inference request attempt=3 delay_ms=2000 error=" + busy + "2",
        "retrying inference request attempt=4 delay_ms=4000 error=" + busy + "3",
        "stream identity recovery exhausted attempt=5 error=vLLM stream broke"}},
  };
  for (const Case& c : cases) {
    const LoopRun r = run_loop(c.max_retries, c.script);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(r.attempts, c.attempts) << c.name;
    EXPECT_EQ(r.waits, c.waits) << c.name;
    EXPECT_EQ(r.events, c.events) << c.name;
  }
}

}  // namespace
}  // namespace vorn::inference
