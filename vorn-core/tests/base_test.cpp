// Tier labels, the display texts of VornError and DgxError, error chains with
// the stream failures found by type under stacked context, and the number
// rule of settings read from the environment.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "vorn-core/src/config/words.hpp"
#include "vorn-core/src/env.hpp"
#include "vorn-core/src/error.hpp"
#include "vorn-core/src/stream_errors.hpp"
#include "vorn-core/src/tier.hpp"

namespace vorn::core {
namespace {

// Each case pairs a text with the tier it must parse to or the exact error it must give; the error
// quotes the input after only a to z are upper-cased, with nothing trimmed, so " FAST" keeps its
// blank and "fast\n" comes back as "FAST\n".
TEST(Tier, ParseUpperCasesAsciiLettersOnly) {
  struct Case {
    const char* text;
    std::optional<Tier> tier;
    const char* message;
  };
  const Case cases[] = {
      {"FAST", Tier::fast, nullptr},
      {"standard", Tier::standard, nullptr},
      {"CoMpLeX", Tier::complex, nullptr},
      {"review", Tier::review, nullptr},
      {" FAST", std::nullopt, "invalid tier:  FAST (expected FAST|STANDARD|COMPLEX|REVIEW)"},
      {"fast\n", std::nullopt, "invalid tier: FAST\n (expected FAST|STANDARD|COMPLEX|REVIEW)"},
      {"", std::nullopt, "invalid tier:  (expected FAST|STANDARD|COMPLEX|REVIEW)"},
      {"Fast", Tier::fast, nullptr},
      // Only a to z change: "é" stays as it is.
      {"r\xc3\xa9view", std::nullopt, "invalid tier: R\xc3\xa9VIEW (expected FAST|STANDARD|COMPLEX|REVIEW)"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_tier(c.text);
    if (c.tier) {
      // An ASSERT inside the loop ends the whole test at the first failing case; streaming the
      // text names that case.
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(*parsed, *c.tier) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), c.message);
    }
  }
}

// Each tier must come back from its label, and tier_number must be its index in kAllTiers, so that
// array must list the tiers in numbering order. The label is the upper-case spelling; the name is
// the capitalised one seen in "no backend supports tier Complex".
TEST(Tier, LabelsNamesAndNumbersRoundTrip) {
  for (Tier tier : kAllTiers) {
    EXPECT_EQ(parse_tier(tier_label(tier)), tier);
    EXPECT_EQ(kAllTiers[static_cast<std::size_t>(tier_number(tier))], tier);
  }
  EXPECT_EQ(tier_label(Tier::complex), "COMPLEX");
  EXPECT_EQ(tier_name(Tier::complex), "Complex");
}

TEST(VornError, DisplayTexts) {
  const std::pair<VornError, std::string> cases[] = {
      {VornError::NoBackendForTier{Tier::complex}, "no backend supports tier Complex"},
      {VornError::Backend{"down"}, "backend error: down"},
      {VornError::Config{"x"}, "config error: x"},
      {VornError::Config{"TOML parse error at line 1, column 1\n  |\n1 | [\n  | ^\nbad\n"},
       "config error: TOML parse error at line 1, column 1\n  |\n1 | [\n  | ^\nbad\n"},
      {IoError(fs::OsError{ENOENT}), "io error: No such file or directory (os error 2)"},
      {IoError("stream did not contain valid UTF-8"), "io error: stream did not contain valid UTF-8"},
      {json::Error("expected value"), "json error: expected value"},
      {json::Error("expected value", 3, 7), "json error: expected value at line 3 column 7"},
      {DgxError(DgxError::NoNodes{}),
       "no DGX nodes configured — set VORN_DGX_HOST=<host>  or  VORN_DGX_OLLAMA_URL=<url>"},
      {DgxError(DgxError::NoActiveNode{0}),
       "no active DGX node selected (0 configured) — set [dgx].active_node in your config"},
      {DgxError(DgxError::NodeNotFound{"a\"b\\c"}), "DGX node \"a\\\"b\\\\c\" not found in config"},
      {DgxError(DgxError::MissingEndpoint{"spark", DgxEndpoint::in_cluster}),
       "DGX node \"spark\" has no in_cluster endpoint set"},
      {DgxError(DgxError::MissingEndpoint{"n", DgxEndpoint::ollama_lb}), "DGX node \"n\" has no ollama_lb endpoint set"},
      {DgxError(DgxError::NoActiveModel{}),
       "no active DGX model — set [dgx].active_model or VORN_DGX_MODEL=<model-id>"},
      {DgxError(DgxError::MissingSshHost{"line\nbreak\t\x01"}),
       "DGX node \"line\\nbreak\\t\\u{1}\" has no ssh_host — set it in config or via VORN_DGX_SSH_HOST"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// IdentityChanged reports only the byte lengths of the old and new values, never the values. A
// ProviderError displays its message as is, but debug() quotes and escapes it.
TEST(StreamErrors, DisplayAndDebugForms) {
  const IdentityChanged changed("response ID", 3, 12, 14);
  EXPECT_EQ(changed.display(), "stream changed response ID at data frame 3 (12-byte value became 14-byte value)");
  EXPECT_EQ(changed.debug(), "IdentityChanged { field: \"response ID\", frame: 3, old_len: 12, new_len: 14 }");
  EXPECT_EQ(StreamCut().display(), "OpenAI stream ended before [DONE]");
  EXPECT_EQ(StreamCut().debug(), "StreamCut");
  EXPECT_EQ(ProviderError("quota \"x\"").display(), "quota \"x\"");
  EXPECT_EQ(ProviderError("quota \"x\"").debug(), "ProviderError(\"quota \\\"x\\\"\")");
  EXPECT_EQ(Unsupported("tool deltas").debug(), "Unsupported(\"tool deltas\")");
}

// context() wraps the chain in a new outer message: display() shows only the outermost, depth()
// counts every link, and link(1) is the one just inside. find_identity_change gives the field of
// an IdentityChanged at any depth.
TEST(StreamErrors, FoundByTypeUnderContext) {
  // An identity change two context messages deep.
  const ErrorChain deep =
      identity_changed("response model", 2, 1, 2).context("OpenAI stream failed").context("vLLM request failed");
  EXPECT_EQ(deep.display(), "vLLM request failed");
  ASSERT_EQ(deep.depth(), 3u);
  EXPECT_EQ(deep.link(1).display(), "OpenAI stream failed");
  EXPECT_EQ(find_identity_change(deep), "response model");
  EXPECT_FALSE(has_provider_error(deep));

  // The type counts, not the text: a message that reads like one is no identity change.
  const ErrorChain provider = provider_error("stream changed response ID at data frame 1").context("outer");
  EXPECT_EQ(find_identity_change(provider), std::nullopt);
  EXPECT_TRUE(has_provider_error(provider));
  // A plain message chain holds no typed link, so even the text "ProviderError" does not count.
  EXPECT_FALSE(has_provider_error(ErrorChain::message("ProviderError")));
}

// Surrounding white space, Unicode included, and one leading plus are dropped, and leading zeros
// are allowed. Any minus, even in "-0", an inner blank, a point, a hex prefix, a second sign or a
// value above max rejects the text: "4294967296" fails under the 32-bit bound but passes under the
// 64-bit one.
TEST(Settings, UnsignedNumberRule) {
  constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* value;
    std::uint64_t max;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"7", u32_max, 7},
      {" 7 ", u32_max, 7},
      {"\t+7\n", u32_max, 7},
      {"\xc2\xa0" "7\xe3\x80\x80", u32_max, 7},  // no-break and ideographic spaces are white space
      {"0", u32_max, 0},
      {"007", u32_max, 7},
      {"4294967295", u32_max, 4294967295u},
      {"4294967296", u32_max, std::nullopt},
      {"4294967296", u64_max, 4294967296u},
      {"18446744073709551615", u64_max, u64_max},
      {"18446744073709551616", u64_max, std::nullopt},
      {"-1", u32_max, std::nullopt},
      {"-0", u32_max, std::nullopt},
      {"7x", u32_max, std::nullopt},
      {"7.0", u32_max, std::nullopt},
      {"7 0", u32_max, std::nullopt},
      {"+", u32_max, std::nullopt},
      {"++7", u32_max, std::nullopt},
      {"+-7", u32_max, std::nullopt},
      {"", u32_max, std::nullopt},
      {"   ", u32_max, std::nullopt},
      {"0x10", u32_max, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned_setting(c.value, c.max), c.number) << c.value;
}

// The variable is unset first, so an inherited value cannot leak in, and unset again at the end
// for later tests. env_u64 trims as parse_unsigned_setting does. A value that is not UTF-8 reads
// as absent for both env_text and env_u64, not as an error.
TEST(Settings, EnvironmentValuesThatAreAbsent) {
  constexpr const char* name = "VORN_CORE_BASE_TEST_NUMBER";
  ::unsetenv(name);
  EXPECT_EQ(env_u64(name), std::nullopt);
  ::setenv(name, " 18446744073709551615 ", 1);
  EXPECT_EQ(env_u64(name), std::numeric_limits<std::uint64_t>::max());
  ::setenv(name, "5\xff", 1);  // not UTF-8
  EXPECT_EQ(env_text(name), std::nullopt);
  EXPECT_EQ(env_u64(name), std::nullopt);
  ::unsetenv(name);
}

}  // namespace
}  // namespace vorn::core
