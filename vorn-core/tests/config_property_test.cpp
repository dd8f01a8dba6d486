// A fully populated configuration, laid out as TOML text in many ways (see
// config_generator.hpp), is read alike on the document path and on the table
// path, and what the write-back makes of it reads back as the same
// configuration.
//
// Each top-level key has a generator here that gives every key of its
// record. A section whose reader comes in moves from `still_to_come` to
// `sections` with its generator.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/config_generator.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::config_on_table_path;
using testing::config_on_text_path;
using testing::Draw;
using testing::max_i64;
using testing::max_u16;
using testing::max_u32;
using testing::Tree;

Tree discovery(Draw& d) {
  return d.record<Discovery>(
      {{"hosts", d.texts()}, {"ollama_ports", d.counts(max_u16)}, {"vllm_ports", d.counts(max_u16)}});
}

Tree network(Draw& d) { return d.record<NetworkConfig>({{"owned_suffixes", d.texts()}}); }

Tree scratch(Draw& d) { return d.record<ScratchConfig>({{"dir", d.text()}, {"build_dir", d.text()}}); }

Tree tier_order(Draw& d) {
  return d.list(5, [](Draw& d) { return d.word<Tier>(); });
}

Tree lifecycle(Draw& d) {
  return d.record<PhaseCommands>({{"setup", d.text()},
                                  {"format", d.text()},
                                  {"lint", d.text()},
                                  {"test", d.text()},
                                  {"check", d.text()},
                                  {"clean", d.text()}});
}

Tree shell(Draw& d) {
  return d.record<ShellConfig>(
      {{"windows_cmd", d.flag()}, {"engine", d.word<ShellEngine>()}, {"env_passthrough", d.texts()}});
}

Tree tools(Draw& d) {
  return d.record<ToolsConfig>({{"max_output_tokens", d.count(max_i64)},
                                {"output_head_tokens", d.count(max_i64)},
                                {"output_cap_chars_per_token", d.count(max_i64)}});
}

Tree tool_exposure(Draw& d) {
  return d.record<ToolExposureConfig>({{"profile", d.word<ToolExposureProfile>()},
                                       {"schema_budget_pct", d.count(max_u16)},
                                       {"max_initial_tools", d.count(max_i64)},
                                       {"supports_dynamic_catalog", d.flag()}});
}

Tree memory(Draw& d) {
  return d.record<MemoryConfig>({{"provider", d.word<MemoryProvider>()},
                                 {"window", d.count(max_i64)},
                                 {"context_tokens", d.count(max_u32)},
                                 {"soul_file", d.text()},
                                 {"note_nudge_interval", d.count(max_i64)},
                                 {"extract_notes_on_close", d.flag()},
                                 {"disclosure", d.word<MemoryDisclosure>()}});
}

Tree agents(Draw& d) { return d.record<AgentsConfig>({{"enabled", d.flag()}, {"path", d.text()}}); }

Tree logs(Draw& d) {
  return d.record<LogConfig>({{"max_sessions", d.count(max_i64)},
                              {"max_size_mb", d.count(max_i64)},
                              {"max_age_days", d.count(max_i64)},
                              {"keep_rotated", d.count(max_i64)}});
}

Tree skills(Draw& d) { return d.record<SkillsConfig>({{"search", d.texts()}, {"bundled_dir", d.text()}}); }

Tree conversations(Draw& d) {
  return d.record<ConversationsConfig>({{"max_per_workspace", d.count(max_i64)}, {"resume", d.flag()}});
}

Tree bundles(Draw& d) {
  return d.named([](Draw& d) {
    return d.record<BundleConfig>({{"about", d.text()},
                                   {"applies_to", d.texts()},
                                   {"default_profile", d.text()},
                                   {"families", d.named([](Draw& d) { return d.text(); })}});
  });
}

Tree loadouts(Draw& d) {
  return d.named([](Draw& d) {
    return d.record<Loadout>(
        {{"provider", d.text()},
         {"model", d.text()},
         {"kit", d.text()},
         {"profile", d.text()},
         {"role", d.text()},
         {"settings", d.record<LoadoutSettings>({{"num_ctx", d.count(max_u32)}, {"framing", d.text()}})}});
  });
}

Tree crews(Draw& d) {
  return d.named([](Draw& d) {
    return d.record<Crew>({{"planner", d.text()},
                           {"navigator", d.text()},
                           {"triage", d.text()},
                           {"loop", d.text()},
                           {"role_timeout_secs", d.count(max_i64)},
                           {"test", d.text()},
                           {"budgets", d.record<CrewBudgets>({{"max_attempts", d.count(max_u32)},
                                                              {"max_files_touched", d.count(max_u32)},
                                                              {"max_lines_changed", d.count(max_u32)},
                                                              {"require_human_review_on", d.texts()}})}});
  });
}

Tree plan(Draw& d) {
  return d.record<PlanConfig>({{"prune", d.record<PlanPruneConfig>({{"disabled", d.flag()},
                                                                    {"add_inspect", d.texts()},
                                                                    {"add_gate", d.texts()},
                                                                    {"remove", d.texts()}})}});
}

struct Section {
  std::string_view key;
  Tree (*generate)(Draw&);
};

const Section sections[] = {
    {"default_backend", [](Draw& d) { return d.text(); }},
    {"discovery", discovery},
    {"network", network},
    {"scratch", scratch},
    {"default_tier_order", tier_order},
    {"lifecycle", lifecycle},
    {"shell", shell},
    {"tools", tools},
    {"tool_exposure", tool_exposure},
    {"memory", memory},
    {"agents", agents},
    {"logs", logs},
    {"skills", skills},
    {"conversations", conversations},
    {"bundles", bundles},
    {"loadouts", loadouts},
    {"crews", crews},
    {"plan", plan},
};

// The sections this build cannot read yet, each with a text that reaches its
// record's reader.
const std::pair<std::string_view, const char*> still_to_come[] = {
    {"backends", "[[backends]]\n"},
    {"providers", "[[providers]]\n"},
    {"dgx", "[dgx]\n"},
    {"tui", "[tui]\n"},
    {"intake", "[intake]\n"},
    {"smart_harness", "[smart_harness]\n"},
    {"context", "[context]\n"},
    {"initiative", "[initiative]\n"},
    {"pricing", "[pricing]\n"},
    {"mcp_servers", "[[mcp_servers]]\n"},
    {"model_tuning", "[[model_tuning]]\n"},
    {"merge", "[merge]\n"},
    {"permission_presets", "[permission_presets.p]\n"},
    {"modes", "[modes.m]\n"},
    {"profiles", "[profiles.p]\n"},
    {"crew", "[crew]\n"},
};

TEST(ConfigProperty, EverySectionIsGeneratedOrStillToCome) {
  std::vector<std::string_view> covered;
  for (const Section& section : sections) covered.push_back(section.key);
  for (const auto& [key, text] : still_to_come) {
    covered.push_back(key);
    // Once a section can be read, it needs its generator here.
    const auto read = config_on_text_path(text);
    ASSERT_FALSE(read.has_value()) << key << " is read now: give it a generator";
    EXPECT_NE(read.error().find("is not supported yet"), std::string::npos) << read.error();
  }
  std::vector<std::string_view> keys(record_of(engine::Tag<Config>{}).keys().begin(),
                                     record_of(engine::Tag<Config>{}).keys().end());
  std::ranges::sort(covered);
  std::ranges::sort(keys);
  EXPECT_EQ(covered, keys);
}

// The top-level keys whose written-back values differ.
std::string differing_sections(const Config& a, const Config& b) {
  auto left = config_to_toml_table(a);
  auto right = config_to_toml_table(b);
  if (!left || !right) return "(not written back)";
  std::string out;
  for (std::string_view key : record_of(engine::Tag<Config>{}).keys()) {
    const auto l = left->find(key);
    const auto r = right->find(key);
    const bool same = (l == left->end()) == (r == right->end()) && (l == left->end() || l->second == r->second);
    if (!same) out += std::string(key) + " ";
  }
  return out;
}

TEST(ConfigProperty, BothPathsReadAFullConfigurationAlike) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    Draw draw(seed);
    std::vector<std::pair<std::string, Tree>> entries;
    for (const Section& section : sections) entries.emplace_back(section.key, section.generate(draw));
    const std::string text = lay_out(Tree::table(std::move(entries)), draw);
    SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + text);

    auto document = config_on_text_path(text);
    auto table = config_on_table_path(text);
    ASSERT_TRUE(document.has_value()) << document.error();
    ASSERT_TRUE(table.has_value()) << table.error();
    ASSERT_EQ(*document, *table) << "sections that differ: " << differing_sections(*document, *table);

    // Every generated section is there, and the write-back reads back alike.
    auto written = config_to_toml_table(*document);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    for (const Section& section : sections) EXPECT_TRUE(written->contains(section.key)) << section.key;
    auto reread = config_from_toml_value(toml::Value(*written));
    ASSERT_TRUE(reread.has_value()) << reread.error().render();
    ASSERT_EQ(*reread, *document) << "sections that differ: " << differing_sections(*reread, *document);
  }
}

}  // namespace
}  // namespace vorn::core::config
