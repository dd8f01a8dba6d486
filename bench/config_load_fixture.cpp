// Writes the configuration files behind bench/config_load.py: a base file in
// which all 34 sections are present (each optional section at its defaults,
// lists and maps with a few entries), a project file that overrides a few
// sections, and three backend drop-ins.
//
//   config_load_fixture <dir>
//   -> <dir>/base.toml, <dir>/project/.vorn/config.toml,
//      <dir>/user/backends/{gpu,cpu,npu}.toml

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "platform/toml/syntax.hpp"
#include "vorn-core/src/config/file_record.hpp"
#include "vorn-core/src/config/reader.hpp"

namespace {

using namespace vorn;
using core::config::Config;

void write_value(toml::ValueView value, std::string& out);

// Writes a TOML basic string, escaping quote and backslash and writing a newline as \n. For
// example, a"b becomes "a\"b". Other control characters pass through unchanged.
void write_string(std::string_view text, std::string& out) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
}

// A key that `toml::is_bare_key` rejects is written as a quoted string.
void write_key(std::string_view key, std::string& out) {
  if (toml::is_bare_key(key)) out += key;
  else write_string(key, out);
}

void write_value(toml::ValueView value, std::string& out) {
  switch (value.kind()) {
    case toml::Value::Kind::string: return write_string(value.as_string(), out);
    case toml::Value::Kind::integer: out += std::to_string(value.as_integer()); return;
    case toml::Value::Kind::floating: {
      const double number = value.as_float();
      // 17 significant digits let a double read back as the same value; non-finite numbers are
      // written as a bare inf form.
      out += std::isfinite(number) ? fmt::format("{:.17g}", number) : (number > 0 ? "inf" : "-inf");
      // A whole number prints without a marker (2.0 comes out as 2), so .0 keeps it a float. An
      // exponent or the n of inf already marks a float.
      if (out.find_last_of(".eEn") == std::string::npos || out.back() == '-') out += ".0";
      return;
    }
    case toml::Value::Kind::boolean: out += value.as_boolean() ? "true" : "false"; return;
    // Every datetime is written as one fixed date, not as its own value.
    case toml::Value::Kind::datetime: out += "1979-05-27"; return;
    case toml::Value::Kind::array: {
      out += '[';
      bool first = true;
      for (const toml::ValueView item : value.as_array()) {
        out += first ? "" : ", ";
        first = false;
        write_value(item, out);
      }
      out += ']';
      return;
    }
    case toml::Value::Kind::table: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_table()) {
        out += first ? " " : ", ";
        first = false;
        write_key(key, out);
        out += " = ";
        write_value(item, out);
      }
      // An empty table becomes {}, and a filled one gets inner spaces, as in { a = 1 }.
      out += first ? "}" : " }";
      return;
    }
  }
}

// One line per top-level key.
std::string document(const toml::Table& table) {
  std::string out;
  // Only top-level keys get their own lines, so nested sections become inline tables.
  for (const auto& [key, value] : table) {
    write_key(key, out);
    out += " = ";
    write_value(value, out);
    out += '\n';
  }
  return out;
}

// Every optional section is emplaced at its defaults, and the lists and maps get a few entries.
// The write-back then emits all sections with some content in the collections.
Config populated() {
  Config c;
  for (int i = 0; i < 4; ++i) {
    core::config::BackendConfig b;
    b.name = fmt::format("backend-{}", i);
    b.endpoint = fmt::format("http://10.0.0.{}:11434", i);
    b.model = "llama3.1:8b";
    b.tiers = core::config::default_tier_order();
    b.slots = 2;
    b.kind = core::config::BackendKind::openai;
    b.api = core::config::OpenAiApi::chat_completions;
    b.api_key_env = "API_KEY";
    b.serving = core::config::ServingMode::multiplexer;
    b.host = "gpu-box";
    b.ram_gib = 24.5;
    b.card = "card";
    b.capability.emplace();
    c.backends.push_back(std::move(b));
  }
  c.default_backend = "backend-0";
  c.network.owned_suffixes = {"corp.example"};
  for (int i = 0; i < 3; ++i) {
    c.providers.push_back({fmt::format("provider-{}", i), "/usr/bin/provider", "model", {"HOME", "PATH"},
                           core::config::default_tier_order()});
  }
  c.scratch.emplace(core::config::ScratchConfig{"/tmp/scratch", "/tmp/build"});
  c.lifecycle.emplace(core::config::PhaseCommands{"make setup", "make fmt", "make lint", "make test", "make check",
                                                  "make clean"});
  c.dgx.emplace();
  // Two nodes that differ only in name.
  for (int i = 0; i < 2; ++i) c.dgx->nodes.push_back({fmt::format("node{}", i), "http://n:11434", {}, {}, {}, "ssh", {}});
  c.tui.emplace();
  c.shell.emplace();
  c.intake.emplace();
  c.smart_harness.emplace();
  c.context.emplace();
  c.tools.emplace();
  c.initiative.emplace();
  c.tool_exposure.emplace();
  c.pricing.emplace();
  c.pricing->overrides["llama3.1:8b"] = {0.1, 0.2};
  c.memory.emplace();
  c.logs.emplace();
  c.skills.emplace();
  c.conversations.emplace();
  c.merge.emplace();
  c.crew.emplace();
  c.plan.emplace();
  for (int i = 0; i < 3; ++i) {
    core::config::McpServerEntry server;
    server.name = fmt::format("mcp-{}", i);
    server.command = "/usr/bin/mcp";
    server.args = {"--stdio", "--verbose"};
    c.mcp_servers.push_back(std::move(server));
    core::config::ModelTuning tuning;
    tuning.model = fmt::format("model-{}", i);
    tuning.num_ctx = 8192;
    c.model_tuning.push_back(std::move(tuning));
    const std::string name = fmt::format("entry-{}", i);
    c.permission_presets[name] = {};
    c.modes[name] = {"skill", "preset", "framing"};
    c.profiles[name] = {};
    c.bundles[name] = {"about", {"a", "b"}, "profile", {}};
    c.loadouts[name] = {"provider", "model", "kit", "profile", "role", std::nullopt};
    c.crews[name] = {"planner", "navigator", "triage", "loop", 600, "test", std::nullopt};
  }
  return c;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // Parent directories are created first, so nested fixture paths like project/.vorn exist before
  // the write.
  std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // Converting the Config to a TOML table can fail, and the tool then stops before writing
  // anything.
  auto table = core::config::config_to_toml_table(populated());
  if (!table) {
    std::fprintf(stderr, "write-back failed: %s\n", table.error().message.c_str());
    return 1;
  }
  const std::string base = document(*table);
  // The fixture must read back as a configuration.
  if (auto read = core::config::read_file_record<core::config::Config>(base); !read) {
    std::fprintf(stderr, "%s", read.error().display().c_str());
    return 1;
  }
  write_file(dir / "base.toml", base);
  // Overrides a few sections only. It sets arrays to append under merge, adds one MCP server and
  // one model tuning, and leaves context and memory as empty sections.
  write_file(dir / "project" / ".vorn" / "config.toml",
             "default_tier_order = [\"COMPLEX\", \"REVIEW\"]\n[merge]\narrays = \"append\"\n"
             "[[mcp_servers]]\nname = \"project-mcp\"\ncommand = \"/usr/bin/mcp\"\n"
             "[[model_tuning]]\nmodel = \"project-model\"\nnum_ctx = 4096\n"
             "[context]\n[memory]\n");
  // The three drop-ins differ only in the endpoint host.
  for (const char* name : {"gpu", "cpu", "npu"}) {
    write_file(dir / "user" / "backends" / (std::string(name) + ".toml"),
               fmt::format("endpoint = \"http://{}.lan:8000\"\nmodel = \"m\"\ntiers = [\"FAST\", \"STANDARD\"]\n"
                           "kind = \"openai\"\nslots = 4\n",
                           name));
  }
  // The base document also goes to stdout.
  std::printf("%s\n", base.c_str());
  return 0;
}
