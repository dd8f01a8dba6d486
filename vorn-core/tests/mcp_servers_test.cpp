// MCP server entries on both paths: defaults, the time-out alias, the
// transport word, the two forms of a secret value, and the write-back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::Case;
using testing::check_cases;
using testing::config_on_both_paths;
using testing::config_on_table_path;
using testing::config_on_text_path;

// The message every case below expects when a value fits neither the literal nor the reference
// form of a secret, whatever went wrong inside either form.
const char* no_secret_form = "data did not match any variant of untagged enum SecretValue";

// Reads entries in their table form and their positional array form, then checks how each key
// fails on a wrong type or word.
TEST(McpServers, Entries) {
  {
    // A header with no keys reads as one default-constructed entry, and the next two checks pin
    // down that default: enabled is true and the transport is stdio.
    const Config config = config_on_both_paths("[[mcp_servers]]\n");
    EXPECT_EQ(config.mcp_servers, std::vector<McpServerEntry>(1));
    EXPECT_TRUE(config.mcp_servers.at(0).enabled);
    EXPECT_EQ(config.mcp_servers.at(0).type, McpTransport::stdio);
  }
  {
    // Two entries may share a name, and both are kept in file order. The camel-case spelling fills
    // request_timeout_secs, a transport may be written as a one-key table, and the unknown key
    // extra is skipped without error.
    const Config config = config_on_both_paths(
           "[[mcp_servers]]\nname = \"a\"\nrequestTimeoutSecs = 30\ntype = { http = {} }\nextra = [1]\n"
           "[[mcp_servers]]\nname = \"a\"\nrequest_timeout_secs = 0\nenabled = false\ncommand = \"srv\"\n"
           "args = [\"--x\"]\nlogin_argv = [\"login\"]\n");
    ASSERT_EQ(config.mcp_servers.size(), 2u);
    EXPECT_EQ(config.mcp_servers[0].request_timeout_secs, std::optional<std::uint64_t>(30));
    EXPECT_EQ(config.mcp_servers[0].type, McpTransport::http);
    // Zero is kept as a set value, so it stays distinct from an absent time-out (nullopt).
    EXPECT_EQ(config.mcp_servers[1].request_timeout_secs, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(config.mcp_servers[1].enabled);
    EXPECT_EQ(config.mcp_servers[1].args, std::vector<std::string>{"--x"});
    EXPECT_EQ(config.mcp_servers[1].login_argv, std::vector<std::string>{"login"});
    // No key in the file sets the project mark, so every entry read from text carries false.
    EXPECT_FALSE(config.mcp_servers[0].project_defined || config.mcp_servers[1].project_defined);
  }
  {
    // The positional form fills fields in order: name, then enabled, then the transport word.
    const Config config = config_on_both_paths("mcp_servers = [[\"n\", false, \"sse\"]]\n");
    EXPECT_EQ(config.mcp_servers.at(0).name, "n");
    EXPECT_EQ(config.mcp_servers.at(0).type, McpTransport::sse);
  }

  const Case cases[] = {
      {"[[mcp_servers]]\nrequest_timeout_secs = 5\nrequestTimeoutSecs = 30\n",
       "duplicate field `request_timeout_secs`"},
      {"[[mcp_servers]]\nrequest_timeout_secs = -1\n", "invalid value: integer `-1`, expected u64"},
      {"[[mcp_servers]]\ntype = \"websocket\"\n", "unknown variant `websocket`, expected one of `stdio`, `sse`, `http`"},
      {"[[mcp_servers]]\ntype = \"HTTP\"\n", "unknown variant `HTTP`, expected one of `stdio`, `sse`, `http`"},
      {"[[mcp_servers]]\nenabled = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[[mcp_servers]]\nargs = \"--x\"\n", "invalid type: string \"--x\", expected a sequence"},
      {"mcp_servers = { name = \"x\" }\n", "invalid type: map, expected a sequence"},
      {"mcp_servers = [5]\n", "invalid type: integer `5`, expected struct McpServerEntry"},
      {"mcp_servers = [[\"n\", true, \"stdio\", \"c\", [], [], {}, \"u\", {}, 1, \"eleventh\"]]\n", "ok",
       "invalid length 11, expected fewer elements in array"},
  };
  // A case with a third message expects that message from the table path and the second from the
  // text path. The eleven-element array is one element past the last field, which the text path
  // accepts and the table path rejects.
  check_cases(cases);
}

TEST(McpServers, SecretValues) {
  {
    const Config config = config_on_both_paths(
           "[[mcp_servers]]\nenv = { A = \"x\", B = { env = \"HOST_B\" }, C = {} }\n"
           "headers = { b = { cmd = \"pass show b\", file = \"/run/b\" }, a = \"literal\" }\n");
    const McpServerEntry& entry = config.mcp_servers.at(0);
    const engine::NamedMap<SecretValue> env{
        {"A", SecretValue("x")},
        {"B", SecretValue(SecretRef{"HOST_B"})},
        {"C", SecretValue(SecretRef{})},
    };
    EXPECT_EQ(entry.env, env);
    ASSERT_EQ(entry.headers.size(), 2u);
    // Headers iterate in name order, so a comes first although the file writes b first.
    EXPECT_EQ(entry.headers.begin()->first, "a");
    // A reference keeps both file and cmd when both are given; the constructor takes env, file,
    // cmd in that order, whatever order the keys have in the table.
    EXPECT_EQ(entry.headers.at("b"), SecretValue(SecretRef{std::nullopt, "/run/b", "pass show b"}));
  }

  // Neither form's own failure is reported, only that no form fits. A
  // reference is a table: an array is never read as its positional form.
  const Case cases[] = {
      {"[[mcp_servers]]\nenv = { A = [\"X\"] }\n", no_secret_form},
      {"[[mcp_servers]]\nheaders = { Authorization = [\"Bearer abc\"] }\n", no_secret_form},
      {"[[mcp_servers]]\nenv = { A = 5 }\n", no_secret_form},
      {"[[mcp_servers]]\nenv = { A = { var = \"X\" } }\n", no_secret_form},
      {"[[mcp_servers]]\nenv = { A = { env = 5 } }\n", no_secret_form},
      {"[[mcp_servers]]\nheaders = { A = [\"a\", \"b\", \"c\", \"d\"] }\n", no_secret_form},
      {"[[mcp_servers]]\nheaders = { A = true }\n", no_secret_form},
      {"[[mcp_servers]]\nenv = { A = 99999999999999999999 }\n", no_secret_form,
       "invalid type: integer `99999999999999999999` as i128, expected any valid TOML value"},
      {"[[mcp_servers]]\nenv = { A = 1979-05-27T07:32:00Z }\n", no_secret_form, "ok"},
      {"[[mcp_servers]]\nenv = [\"x\"]\n", "invalid type: sequence, expected a map"},
  };
  // The date-time case reads as "ok" on the table path only, which the literal check further down
  // explains.
  check_cases(cases);

  // What stands where a map of secrets belongs may be a secret itself: a
  // message names its type only. Overflowing literals fail as such.
  const Case concealed[] = {
      {"[[mcp_servers]]\nenv = \"sk-live-123\"\n", "invalid type: string, expected a map"},
      {"[[mcp_servers]]\nheaders = 5\n", "invalid type: integer, expected a map"},
      {"[[mcp_servers]]\nheaders = -2.5\n", "invalid type: floating point, expected a map"},
      {"[[mcp_servers]]\nenv = true\n", "invalid type: boolean, expected a map"},
      {"[[mcp_servers]]\nenv = 1e999\n", "floating-point number overflowed"},
      {"mcp_servers = [[\"n\", true, \"stdio\", \"c\", [], [], \"sk-live-123\"]]\n",
       "invalid type: string, expected a map"},
  };
  check_cases(concealed);
  // The table path appends the key path of the failure, here only down to headers because the
  // whole map is the wrong type.
  EXPECT_EQ(config_on_table_path("[[mcp_servers]]\nheaders = \"Bearer sk-live-123\"\n").error(),
            "invalid type: string, expected a map\nin `mcp_servers.headers`\n");
  // The path names the failing key B; the readable value of A never shows in the message.
  EXPECT_EQ(config_on_table_path("[[mcp_servers]]\nenv = { A = \"visible\", B = 5 }\n").error(),
            std::string(no_secret_form) + "\nin `mcp_servers.env.B`\n");
  // On the table path a date-time is a string, so it is a literal.
  EXPECT_EQ(config_on_table_path("[[mcp_servers]]\nenv = { A = 1979-05-27T07:32:00Z }\n")->mcp_servers.at(0).env.at("A"),
            SecretValue("1979-05-27T07:32:00Z"));
  // The text path points a caret at the offending value: column 13 is where 5 starts in that line.
  EXPECT_EQ(config_on_text_path("[[mcp_servers]]\nenv = { A = 5 }\n").error(),
            "TOML parse error at line 2, column 13\n"
            "  |\n"
            "2 | env = { A = 5 }\n"
            "  |             ^\n" +
                std::string(no_secret_form) + "\n");
}

TEST(McpServers, WriteBack) {
  // Only the name is set, so the other fields keep their defaults, and those defaults decide which
  // keys are written below.
  McpServerEntry bare;
  bare.name = "bare";
  McpServerEntry full;
  full.name = "full";
  full.type = McpTransport::sse;
  full.url = "http://mcp";
  // One reference sets env and cmd and leaves file unset, so the written table for a should hold
  // just those two keys.
  full.headers = {{"b", SecretValue("token")}, {"a", SecretValue(SecretRef{"A", std::nullopt, "cmd"})}};
  // This is 2^63 - 1, the largest value a signed 64-bit TOML integer can hold, so the write still
  // succeeds.
  full.request_timeout_secs = 9223372036854775807u;
  full.project_defined = true;
  Config config;
  config.mcp_servers = {bare, full};
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value()) << table.error().message;
  const toml::Array& written = table->at("mcp_servers").as_array();
  // Enabled and type are written even at their defaults, while unset optional fields and empty
  // lists or maps are left out.
  EXPECT_EQ(written.at(0), toml::Value(toml::Table{{"name", toml::Value("bare")},
                                                   {"enabled", toml::Value(true)},
                                                   {"type", toml::Value("stdio")}}));
  const toml::TableView second = written.at(1).as_table();
  EXPECT_EQ(second.at("headers"),
            toml::Value(toml::Table{{"a", toml::Value(toml::Table{{"env", toml::Value("A")}, {"cmd", toml::Value("cmd")}})},
                                    {"b", toml::Value("token")}}));
  EXPECT_EQ(second.at("request_timeout_secs"), toml::Value(std::int64_t{9223372036854775807}));
  // The camel-case alias is never written, and the empty env and args of this entry produce no
  // key.
  EXPECT_EQ(second.count("requestTimeoutSecs") + second.count("env") + second.count("args"), 0u);

  // The project mark is no key: what is read back carries none.
  auto reread = testing::config_from_value(toml::Value(*table));
  ASSERT_TRUE(reread.has_value()) << reread.error().display();
  // The mark is cleared in the expected value because it is not written, so the reread entry has
  // false.
  full.project_defined = false;
  EXPECT_EQ(reread->mcp_servers, (std::vector<McpServerEntry>{bare, full}));

  // 2^63 is one past the signed 64-bit maximum, so writing fails with an error instead of wrapping
  // to a negative number.
  config.mcp_servers[1].request_timeout_secs = std::uint64_t{1} << 63;
  EXPECT_EQ(config_to_toml_table(config).error().message, "u64 value was too large");
}

}  // namespace
}  // namespace vorn::core::config
