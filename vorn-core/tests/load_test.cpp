// The resolution road as the loader sees it, past what Python shows: the MCP
// servers a project contributed, the bundle, crew and DGX drop-ins, probe
// overlays and the warnings of backend files. Each test runs in a scratch
// home with the configuration's environment cleared and the working
// directory below the home.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diag/diag.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-core/src/load/resolve.hpp"

namespace vorn::core::load {
namespace {

using config::Config;

// These are the variables the resolver may consult. SetUp saves and clears each one, and TearDown
// restores it by the same index, so saved_ must stay parallel to this array.
constexpr const char* kVariables[] = {"HOME", "USERPROFILE", "VORN_CONFIG", "VORN_CONFIG_DIR", "OLLAMA_HOST"};

class Resolution : public ::testing::Test {
 protected:
  // getcwd with a null buffer allocates the path, which is freed after copying. HOME points into
  // the scratch directory, and the tests start in home/work/p/sub, so project files under
  // home/work/p/.vorn are found from a subdirectory.
  void SetUp() override {
    char* cwd = ::getcwd(nullptr, 0);
    saved_cwd_ = cwd;
    std::free(cwd);
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", dir_.path("home").c_str(), 1);
    dir_.mkdir("home/work/p/sub");
    ASSERT_EQ(::chdir(dir_.path("home/work/p/sub").c_str()), 0);
  }
  // Restoring the working directory comes first, so the scratch directory can be removed
  // afterwards. Variables that were unset before the test are unset again rather than set empty.
  void TearDown() override {
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      else ::unsetenv(kVariables[i]);
    }
  }

  // The two helpers write below the user and project configuration directories. Both return the
  // written path, which the tests use to build the expected warning texts.
  std::string user(std::string_view relative, std::string_view text) {
    return dir_.write("home/.vorn/" + std::string(relative), text);
  }
  std::string project(std::string_view relative, std::string_view text) {
    return dir_.write("home/work/p/.vorn/" + std::string(relative), text);
  }

  // A fresh WarningSink is used for each call. On failure the error is recorded, and a default
  // Config is returned so the comparisons that follow still run.
  Config resolved() {
    WarningSink sink;
    auto config = assemble_config(sink);
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().display());
    return config ? std::move(*config) : Config{};
  }

  // This member is protected so tests can write files outside the two configuration directories,
  // such as a local vorn.toml.
  testing::ScratchDir dir_;

 private:
  std::string saved_cwd_;
  std::vector<std::optional<std::string>> saved_;
};

// The helper produces count server entries named by prefix and index, each with a command; ("b",
// 2) gives b0 and b1.
std::string servers(const std::string& prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "[[mcp_servers]]\nname = \"" + prefix + std::to_string(i) + "\"\ncommand = \"c\"\n";
  }
  return text;
}

// Names and project flags, "b0 p0*".
std::string server_marks(const Config& config) {
  std::string marks;
  for (const auto& server : config.mcp_servers) {
    marks += (marks.empty() ? "" : " ") + server.name + (server.project_defined ? "*" : "");
  }
  return marks;
}

// The cases mirror the raw-layer test through the full resolver. The files are overwritten on each
// pass, so every case sees only its own two layers.
TEST_F(Resolution, ProjectServersAreMarked) {
  struct Case {
    const char* base_head;
    const char* project_head;
    const char* marks;
  };
  const Case cases[] = {
      {"", "", "p0*"},
      {"", "[merge]\narrays = \"append\"\n", "b0 b1 p0*"},
      {"[merge]\narrays = \"append\"\n", "", "b0 b1 p0*"},
      {"[merge]\narrays = \"append\"\n", "[merge]\narrays = \"replace\"\n", "p0*"},
  };
  for (const Case& c : cases) {
    user("config.toml", std::string(c.base_head) + servers("b", 2));
    project("config.toml", std::string(c.project_head) + servers("p", 1));
    EXPECT_EQ(server_marks(resolved()), c.marks) << c.base_head << "|" << c.project_head;
  }
  // An empty project file contributes no server array, so the base servers remain and none is
  // marked.
  project("config.toml", "");
  EXPECT_EQ(server_marks(resolved()), "b0 b1");
}

TEST_F(Resolution, ImplicitLocalFileServersAreAllMarked) {
  // A vorn.toml in the working directory is found from there. Every one of its servers counts as
  // project-defined, and its backend x is not the one that remains: the only backend afterwards is
  // named ollama.
  dir_.write("home/work/p/sub/vorn.toml", servers("l", 2) + "[[backends]]\nname = \"x\"\nendpoint = \"e\"\n");
  Config local = resolved();
  EXPECT_EQ(server_marks(local), "l0* l1*");
  ASSERT_EQ(local.backends.size(), 1u);
  EXPECT_EQ(local.backends[0].name, "ollama");
  // The project file's append keeps the local servers and adds p0 after them, all marked.
  project("config.toml", "[merge]\narrays = \"append\"\n" + servers("p", 1));
  EXPECT_EQ(server_marks(resolved()), "l0* l1* p0*");
}

TEST_F(Resolution, NamedDropins) {
  // The crew and DGX drop-ins are keyed by file name. The project's crews/a overrides both the
  // user drop-in and the user's config section. dgx/node1.toml replaces node1 entirely, and its
  // inner `name` gives way to the file name. The project's node9 is appended as a third node, and
  // an empty bundle file still yields a bundle.
  user("config.toml",
       "[crews.a]\nplanner = \"configured\"\n[dgx]\nactive_endpoint = \"vllm\"\n"
       "[[dgx.nodes]]\nname = \"node0\"\n[[dgx.nodes]]\nname = \"node1\"\nollama = \"old\"\n");
  user("crews/a.toml", "planner = \"user\"\n");
  user("crews/b.toml", "planner = \"user\"\n");
  project("config.toml", "");
  project("crews/a.toml", "planner = \"project\"\nnavigator = \"n\"\n");
  user("dgx/node1.toml", "name = \"ignored\"\nvllm = \"v\"\n");
  project("dgx/node9.toml", "ssh_host = \"h\"\n");
  user("bundles/ok.toml", "");
  Config config = resolved();
  ASSERT_EQ(config.crews.size(), 2u);
  EXPECT_EQ(config.crews.at("a").planner, "project");
  EXPECT_EQ(config.crews.at("b").planner, "user");
  ASSERT_TRUE(config.dgx.has_value());
  ASSERT_EQ(config.dgx->nodes.size(), 3u);
  EXPECT_EQ(config.dgx->nodes[1].name, "node1");
  EXPECT_EQ(config.dgx->nodes[1].vllm, "v");
  EXPECT_FALSE(config.dgx->nodes[1].ollama.has_value());  // replaced whole
  EXPECT_EQ(config.dgx->nodes[2].name, "node9");
  EXPECT_EQ(config.dgx->active_endpoint, config::DgxEndpoint::vllm);
  EXPECT_EQ(config.bundles.count("ok"), 1u);
}

TEST_F(Resolution, DgxDropinCreatesTheSection) {
  // A DGX drop-in alone creates the section. The node takes its name from the file, and
  // active_endpoint ends up as ollama.
  user("dgx/spark.toml", "ollama = \"http://spark:11434\"\n");
  Config config = resolved();
  ASSERT_TRUE(config.dgx.has_value());
  EXPECT_EQ(config.dgx->active_endpoint, config::DgxEndpoint::ollama);
  ASSERT_EQ(config.dgx->nodes.size(), 1u);
  EXPECT_EQ(config.dgx->nodes[0].name, "spark");
}

TEST_F(Resolution, MalformedDropinsAreWarnEvents) {
  diag::Capture capture;
  const std::string bundle = user("bundles/bad.toml", "= 1\n");
  const std::string crew = user("crews/bad.toml", "navigator = \"n\"\n");
  const std::string backend = user("backends/bad.toml", "record = \"operator_v2\"\n");
  // Resolving twice separates warnings raised on every resolve from those raised once. The
  // expected list shows the bundle and crew warnings twice but the backend warning once, and all
  // events must be at warn level.
  resolved();
  resolved();
  std::vector<std::string> seen;
  for (const diag::Event& event : capture.events()) {
    ASSERT_EQ(event.level, diag::Level::warn);
    std::string line = event.target + ": " + event.message;
    // The error field is the rendered reader error; its first line shows where.
    for (const diag::Field& field : event.fields) {
      // Each field is cut at its first newline, so a multi-line rendered error contributes only
      // its position line.
      line += " [" + field.name + "=" + field.value.substr(0, field.value.find('\n')) + "]";
    }
    seen.push_back(line);
  }
  const std::string bundle_event = "vorn_core::config::profile: skipping malformed bundle file [path=" + bundle +
                                   "] [error=TOML parse error at line 1, column 1]";
  const std::string crew_event = "vorn_core::config::crew: skipping malformed crew file [path=" + crew +
                                 "] [error=TOML parse error at line 1, column 1]";
  const std::vector<std::string> expected = {
      // The backend warning is emitted once however often the configuration is resolved.
      "vorn_core::config::backend: " + backend + ": skipping malformed backend file: TOML parse error at line 1, "
          "column 10\n  |\n1 | record = \"operator_v2\"\n  |          ^^^^^^^^^^^^^\nunknown variant `operator_v2`, "
          "expected `operator_v1` or `probe_v1`\n",
      bundle_event, crew_event, bundle_event, crew_event,
  };
  EXPECT_EQ(seen, expected);
}

// Backends by name: "name endpoint kind api serving model".
std::vector<std::string> backend_lines(const Config& config) {
  // kind, api and serving are printed as their enum integer values, so reordering those enums
  // changes the expected strings in these tests.
  std::vector<std::string> lines;
  for (const auto& b : config.backends) {
    std::string line = b.name + " " + b.endpoint;
    line += b.kind ? " kind=" + std::to_string(static_cast<int>(*b.kind)) : "";
    line += b.api ? " api=" + std::to_string(static_cast<int>(*b.api)) : "";
    line += b.serving ? " serving=" + std::to_string(static_cast<int>(*b.serving)) : "";
    line += b.model ? " model=" + *b.model : "";
    lines.push_back(line);
  }
  return lines;
}

// Only the messages are collected; event targets and fields are ignored.
std::vector<std::string> warnings(const diag::Capture& capture) {
  std::vector<std::string> texts;
  for (const diag::Event& event : capture.events()) texts.push_back(event.message);
  return texts;
}

TEST_F(Resolution, ProbeRecordsOverlayTheirBackends) {
  // The user and project layers both hold a probe for gpu. The project's probe wins: its name
  // `whatever` is ignored in favour of the file name, and its empty tiers leave the configured
  // single tier in place. The file probe names /m.gguf, but the configured backend has no
  // endpoint, so it is refused with a warning.
  user("config.toml",
       "[[backends]]\nname = \"gpu\"\nendpoint = \"http://h:1\"\nmodel = \"configured\"\ntiers = [\"FAST\"]\n"
       "[[backends]]\nname = \"file\"\nmodel_path = \"/m.gguf\"\nkind = \"ollama\"\n"
       "[[backends]]\nname = \"emb\"\nendpoint = \"http://e:1\"\nkind = \"embedded\"\n"
       "[[backends]]\nname = \"plain\"\nendpoint = \"http://p:1\"\n");
  user("backends/gpu.toml",
       "record = \"probe_v1\"\nendpoint = \"http://h:1\"\nkind = \"ollama\"\nserving = \"multiplexer\"\n");
  project("config.toml", "");
  project("backends/gpu.toml",
          "record = \"probe_v1\"\nname = \"whatever\"\nendpoint = \"http://h:1\"\nkind = \"openai\"\n"
          "api = \"responses\"\nserving = \"instance\"\nmodel = \"probed\"\ntiers = []\n"
          "provenance = { source = \"s\", derived_serving = true }\n");
  project("backends/file.toml", "record = \"probe_v1\"\nendpoint = \"/m.gguf\"\nkind = \"openai\"\n");
  project("backends/plain.toml", "record = \"probe_v1\"\nendpoint = \"http://p:1\"\nserving = \"instance\"\n");
  diag::Capture capture;
  const Config config = resolved();
  const std::vector<std::string> expected = {
      "gpu http://h:1 kind=1 api=1 serving=1 model=probed",  // the project's probe, applied last
      "file  kind=2 serving=1",                              // a model path is an embedded instance
      "emb http://e:1",                                      // an endpoint is never embedded
      "plain http://p:1 serving=1",
  };
  EXPECT_EQ(backend_lines(config), expected);
  ASSERT_EQ(config.backends[0].tiers.size(), 1u);
  const std::string file_probe = dir_.path("home/work/p/.vorn/backends/file.toml");
  EXPECT_EQ(warnings(capture),
            std::vector<std::string>{file_probe +
                                     ": probe record's destination does not match the configured backend "
                                     "(configured=, probed=/m.gguf) — not overlaid"});
}

TEST_F(Resolution, ProbeRecordRefusals) {
  // Every case ends with gpu unchanged. The validation cases c and d use endpoint "e", which
  // matches no configured backend, yet they report validation errors rather than an unconfigured
  // backend. A whitespace-only endpoint counts as none, and a trailing slash makes an endpoint
  // differ.
  user("config.toml", "[[backends]]\nname = \"gpu\"\nendpoint = \"http://h:1\"\n");
  struct Case {
    const char* file;
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {"a.toml", "record = \"probe_v1\"\nendpoint = \"   \"\n",
       ": invalid probe record — not overlaid (delete the file to re-probe): probe record has no endpoint (the "
       "association key)"},
      {"b.toml", "record = \"probe_v1\"\n",
       ": invalid probe record — not overlaid (delete the file to re-probe): probe record has no endpoint (the "
       "association key)"},
      {"gpu.toml", "record = \"probe_v1\"\nendpoint = \"http://h:1/\"\n",
       ": probe record's destination does not match the configured backend (configured=http://h:1, "
       "probed=http://h:1/) — not overlaid"},
      {"c.toml", "record = \"probe_v1\"\nendpoint = \"e\"\nmodel = \"m\"\nserving = \"multiplexer\"\n",
       ": invalid probe record — not overlaid (delete the file to re-probe): probe record carries a model without "
       "serving = \"instance\" — only an instance's model is backend truth"},
      {"d.toml", "record = \"probe_v1\"\nendpoint = \"e\"\ntiers = [\"FAST\"]\n",
       ": invalid probe record — not overlaid (delete the file to re-probe): probe record carries operator-owned "
       "field `tiers` — a probe overlay may hold only endpoint/kind/api/serving (plus an instance's model)"},
      {"e.toml", "record = \"probe_v1\"\nendpoint = \"e\"\n",
       ": probe record names an unconfigured backend — ignored (delete the file)"},
      {"f.toml", "record = \"probe_v1\"\nendpoint = \"e\"\ncard = \"c\"\n",
       ": invalid probe record — not overlaid (delete the file to re-probe): not a valid probe record: TOML parse "
       "error at line 3, column 1\n  |\n3 | card = \"c\"\n  | ^^^^\nunknown field `card`, expected one of `name`, "
       "`endpoint`, `kind`, `api`, `serving`, `model`, `tiers`, `record`, `provenance`\n"},
  };
  for (const Case& c : cases) {
    const std::string path = user(std::string("backends/") + c.file, c.text);
    diag::Capture capture;
    WarningSink sink;
    auto config = assemble_config(sink);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(backend_lines(*config)[0], "gpu http://h:1") << c.file;
    EXPECT_EQ(warnings(capture), std::vector<std::string>{path + c.warning}) << c.file;
    // Each probe file is removed before the next case, so exactly one file and one warning are in
    // play at a time.
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

TEST_F(Resolution, OperatorBackendFiles) {
  // A backend file without a record key replaces the configured entry: the new endpoint drops the
  // configured model. An empty model_path counts as absent. A file that gives both destinations,
  // or neither, is skipped, and the configuration stays as it was.
  user("config.toml", "[[backends]]\nname = \"gpu\"\nendpoint = \"http://h:1\"\nmodel = \"m\"\n");
  struct Case {
    const char* text;
    const char* line;     // the backend gpu afterwards
    const char* warning;  // after the path, or nothing
  };
  const Case cases[] = {
      {"endpoint = \"http://new\"\n", "gpu http://new", nullptr},
      {"endpoint = \"http://new\"\nmodel_path = \"\"\n", "gpu http://new", nullptr},
      {"endpoint = \"http://new\"\nmodel_path = \"/m\"\n", "gpu http://h:1 model=m",
       ": skipping backend drop-in: backend `gpu` declares BOTH an endpoint and a model_path — a backend has ONE "
       "destination; remove one"},
      {"model = \"x\"\n", "gpu http://h:1 model=m", ": skipping backend with neither endpoint nor model_path"},
      // The old marker needs a version: 48 bytes without one make an operator record.
      {"endpoint = \"http://old\"\nprovenance = { source = \"vorn adopt v (probed; delete this file to reset)\" }\n",
       "gpu http://old", nullptr},
      {"endpoint = \"http://h:1\"\nserving = \"instance\"\n"
       "provenance = { source = \"vorn adopt v1.2 (probed; delete this file to reset)\" }\n",
       "gpu http://h:1 serving=1 model=m", nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = user("backends/gpu.toml", c.text);
    diag::Capture capture;
    const Config config = resolved();
    EXPECT_EQ(backend_lines(config), std::vector<std::string>{c.line}) << c.text;
    const std::vector<std::string> expected =
        c.warning != nullptr ? std::vector<std::string>{path + c.warning} : std::vector<std::string>{};
    EXPECT_EQ(warnings(capture), expected) << c.text;
  }
}

TEST_F(Resolution, SameFileAsBaseAndProjectIsReadOnce) {
  ::setenv("VORN_CONFIG_DIR", dir_.path("home/work/p/.vorn").c_str(), 1);
  project("config.toml", servers("s", 1));
  ASSERT_EQ(::chdir(dir_.path("home/work/p").c_str()), 0);
  EXPECT_EQ(server_marks(resolved()), "s0");
  ::setenv("VORN_CONFIG_DIR", "../p/.vorn", 1);
  // From home/work/p, "../p/.vorn" reaches the same directory.
  EXPECT_EQ(server_marks(resolved()), "s0*");  // spelled differently, layered over itself
}

// The layers and drop-ins of a resolve end in one configuration and share
// one bound. Each bundle here holds 6.4 MB of strings read from 600 KB of
// text, which the floor allows a file read alone; together they take the
// floor's half for values as far as they fit in it, and the others are
// skipped as too large. A file that fails after its strings were read keeps
// nothing, and takes nothing from the others.
TEST_F(Resolution, DropinsShareTheBoundOfTheirResolve) {
  constexpr int kStrings = 200000;
  // fit is how many b bundles fit in half the floor. At 32 bytes per std::string, 200000 strings
  // make the 6.4 MB of each bundle. The assertion guarantees that at least one of the eight b
  // bundles exceeds the bound.
  const std::size_t fit = config::engine::ReadBudget::kFloorBytes / 2 / (kStrings * sizeof(std::string));
  ASSERT_LT(fit, 8u);
  // Each empty string costs three bytes of text, `,""`, so 200000 of them make about 600 KB.
  std::string bundle = "applies_to = [\"\"";
  for (int i = 1; i < kStrings; ++i) bundle += ",\"\"";
  bundle += "]\n";
  // The a bundles fail on `default_profile = 1` after their strings were read. The expectation
  // that b0 onward still load shows that a failed file gives its share back to the bound.
  for (int i = 0; i < 3; ++i) user("bundles/a" + std::to_string(i) + ".toml", bundle + "default_profile = 1\n");
  for (int i = 0; i < 8; ++i) user("bundles/b" + std::to_string(i) + ".toml", bundle);
  diag::Capture capture;
  const Config config = resolved();
  std::vector<std::string> loaded;
  for (const auto& [name, read] : config.bundles) loaded.push_back(name + ":" + std::to_string(read.applies_to.size()));
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < fit; ++i) expected.push_back("b" + std::to_string(i) + ":" + std::to_string(kStrings));
  // The bundles are compared in name order, so exactly b0 to b(fit-1) are expected with all their
  // strings.
  EXPECT_EQ(loaded, expected);
  // "file: message" of each skipped file.
  std::vector<std::string> skipped;
  for (const diag::Event& event : capture.events()) {
    std::string line;
    for (const diag::Field& field : event.fields) {
      std::string_view value = field.value;
      // The path field contributes the file name, placed before the line. For the error field, the
      // trailing newline is dropped and only the last line of the rendered error is kept.
      if (field.name == "path") line = std::string(value.substr(value.rfind('/') + 1)) + line;
      if (field.name != "error") continue;
      value.remove_suffix(1);
      line += ": " + std::string(value.substr(value.rfind('\n') + 1));
    }
    skipped.push_back(line);
  }
  const std::string invalid = ": invalid type: integer `1`, expected a string";
  // The bound named is that of the reads together.
  const std::string too_large = ": configuration values take more than " +
                                std::to_string(config::engine::ReadBudget::kFloorBytes / 2) + " bytes in memory";
  // Three a bundles fail on type, and 8 - fit b bundles are too large. Indices below 3 are the a
  // files, and the rest count on from b(fit).
  ASSERT_EQ(skipped.size(), 3 + 8 - fit);
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    const std::string file = i < 3 ? "a" + std::to_string(i) : "b" + std::to_string(i - 3 + fit);
    EXPECT_EQ(skipped[i], file + ".toml" + (i < 3 ? invalid : too_large));
  }
}

TEST(Warnings, LineForm) {
  // With an empty context only the message remains, and neither numeric field appears in the line
  // in either case.
  EXPECT_EQ(warning_line({"message", "", 4, 2}), "message");
  EXPECT_EQ(warning_line({"message", "context:", 2, 2}), "context:  message");
}

}  // namespace
}  // namespace vorn::core::load
