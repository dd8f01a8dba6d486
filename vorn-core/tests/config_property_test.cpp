// A fully populated configuration, laid out as TOML text in many ways (see
// config_generator.hpp), is read alike on the document path and on the table
// path, and what the write-back makes of it reads back as the same
// configuration.
//
// Each top-level key has a generator here that gives every key of its
// record, and every nested record, list and map a value of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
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

// Each generator lists every key of its record in a braced initializer. C++ evaluates such
// elements left to right, so a seed draws the same values in the same order on every run.
Tree discovery(Draw& d) {
  return d.record<Discovery>(
      {{"hosts", d.texts()}, {"ollama_ports", d.counts(max_u16)}, {"vllm_ports", d.counts(max_u16)}});
}

Tree network(Draw& d) { return d.record<NetworkConfig>({{"owned_suffixes", d.texts()}}); }

Tree scratch(Draw& d) { return d.record<ScratchConfig>({{"dir", d.text()}, {"build_dir", d.text()}}); }

Tree tier_order(Draw& d) {
  // The top-level default order draws up to five tiers, while the tiers drawer below gives
  // backends and providers up to four.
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
  // Each named bundle's families key is itself a named collection of texts, so names nest two
  // levels deep.
  return d.named([](Draw& d) {
    return d.record<BundleConfig>({{"about", d.text()},
                                   {"applies_to", d.texts()},
                                   {"default_profile", d.text()},
                                   {"families", d.named([](Draw& d) { return d.text(); }, 0)}});
  });
}

Tree loadouts(Draw& d) {
  // Each named loadout nests a settings record, with num_ctx capped at max_u32.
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

// Each named crew nests a budgets record of three counts up to max_u32 and a list of texts.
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

// Backends and providers share this drawer, so both lists of tiers are drawn alike.
Tree tiers(Draw& d) {
  return d.list(4, [](Draw& d) { return d.word<Tier>(); });
}

Tree backend_ref(Draw& d) {
  return d.record<BackendRef>({{"endpoint", d.text()},
                               {"model", d.text()},
                               {"kind", d.word<BackendKind>()},
                               {"api_key_env", d.text()},
                               {"api_key_file", d.text()}});
}

// A nonempty run of reasoning levels, strictly rising.
Tree reasoning_effort(Draw& d) {
  // Levels are visited in the order words_of accepts them, with one chance draw each deciding
  // whether the level is kept. The result is therefore an ordered subsequence: from levels a, b, c
  // the draws may keep a and c.
  const auto levels = words_of(engine::Tag<ReasoningEffort>{}).accepted();
  std::vector<Tree> items;
  for (std::string_view level : levels) {
    if (d.chance(50)) items.push_back(d.unit_word(level));
  }
  // When every draw skipped, the last accepted level is used alone, so from a, b, c with none kept
  // the run is [c].
  if (items.empty()) items.push_back(d.unit_word(levels.back()));
  return Tree::array(std::move(items));
}

Tree capability(Draw& d) {
  // The responses record takes its reasoning_effort from the run built above rather than from a
  // single word.
  return d.record<Capability>(
      {{"emits_leading_reasoning", d.flag()},
       {"thinking_default", d.flag()},
       {"reasoning_content_field", d.text()},
       {"reasoning_replay_scope", d.word<ReasoningReplayScope>()},
       {"chat_completions", d.record<ChatCompletionsCapability>({{"cognition", d.flag()},
                                                                  {"chat_template_kwargs", d.flag()},
                                                                  {"parallel_tool_calls", d.flag()},
                                                                  {"bounded_reasoning_continuation", d.flag()}})},
       {"responses", d.record<ResponsesCapability>({{"reasoning_effort", reasoning_effort(d)}})}});
}

Tree backends(Draw& d) {
  return d.list(3, [](Draw& d) {
    // Every key of a backend is drawn. slots is the only key in this file drawn with
    // nonzero_count, and ram_gib is one of three keys drawn with number.
    return d.record<BackendConfig>(
        {{"name", d.text()},
         {"endpoint", d.text()},
         {"slots", d.nonzero_count(max_i64)},
         {"model", d.text()},
         {"model_path", d.text()},
         {"tiers", tiers(d)},
         {"kind", d.word<BackendKind>()},
         {"api", d.word<OpenAiApi>()},
         {"api_key_file", d.text()},
         {"api_key_env", d.text()},
         {"serving", d.word<ServingMode>()},
         {"managed", d.word<ManagedMode>()},
         {"engine", d.word<BackendEngine>()},
         {"host", d.text()},
         {"coexist", d.flag()},
         {"ram_gib", d.number()},
         {"card", d.text()},
         {"capability", capability(d)},
         {"provenance", d.record<BackendProvenance>(
                            {{"source", d.text()}, {"probed", d.text()}, {"derived_serving", d.flag()}})}});
  });
}

Tree providers(Draw& d) {
  return d.list(3, [](Draw& d) {
    return d.record<ProviderConfig>(
        {{"name", d.text()}, {"command", d.text()}, {"model", d.text()}, {"env_pass", d.texts()}, {"tiers", tiers(d)}});
  });
}

// Beside three scalar keys, nodes and formations are lists of up to three records each. Both
// endpoint keys draw a DgxEndpoint word.
Tree dgx(Draw& d) {
  return d.record<DgxConfig>(
      {{"active_node", d.text()},
       {"active_endpoint", d.word<DgxEndpoint>()},
       {"active_model", d.text()},
       {"nodes", d.list(3,
                        [](Draw& d) {
                          return d.record<DgxNode>({{"name", d.text()},
                                                    {"ollama", d.text()},
                                                    {"ollama_lb", d.text()},
                                                    {"in_cluster", d.text()},
                                                    {"vllm", d.text()},
                                                    {"ssh_host", d.text()},
                                                    {"ssh_user", d.text()}});
                        })},
       {"formations", d.list(3, [](Draw& d) {
          return d.record<DgxFormation>(
              {{"name", d.text()}, {"model", d.text()}, {"endpoint", d.word<DgxEndpoint>()}});
        })}});
}

Tree tui(Draw& d) {
  // The decisions each default accepts.
  static constexpr std::string_view prompt_defaults[] = {"allow_once", "deny"};
  static constexpr std::string_view net_defaults[] = {"allow_once",      "allow_session", "allow_permanent",
                                                      "deny",            "deny_always",   "deny_permanent"};
  // permissions is drawn into a local first, so its values come from the stream before any
  // TuiConfig key, even though it stands in the middle of that record. Moving it inline would
  // shift every later draw for a given seed.
  Tree permissions = d.record<ToolPermissions>({{"preset", d.word<PresetLevel>()},
                                                {"extra_exec", d.texts()},
                                                {"net", d.texts()},
                                                {"prompt", d.flag()},
                                                {"prompt_default", d.one_of(prompt_defaults)},
                                                {"mcp_net_prompt_default", d.one_of(net_defaults)}});
  return d.record<TuiConfig>({{"prompt", d.text()},
                              {"no_splash", d.flag()},
                              {"mouse_viewport", d.flag()},
                              {"edit_mode", d.word<EditMode>()},
                              {"prefix_key", d.text()},
                              {"gutter", d.count(max_u16)},
                              {"footer", d.word<DisplayToggle>()},
                              {"color", d.word<ColorMode>()},
                              {"thinking", d.word<ThinkingDisplay>()},
                              {"tool_output_lines", d.count(max_i64)},
                              {"spill_lines", d.count(max_i64)},
                              {"time_marker_secs", d.count(max_i64)},
                              {"max_tool_rounds", d.count(max_i64)},
                              {"workflow_grace_rounds", d.count(max_i64)},
                              {"narration_nudge_cap", d.count(max_i64)},
                              {"narration_intent_line", d.flag()},
                              {"permissions", std::move(permissions)},
                              {"debug", d.flag()},
                              {"trace", d.flag()},
                              {"build_check_cmd", d.text()},
                              {"num_ctx", d.count(max_u32)},
                              {"real_context_discovery", d.flag()},
                              {"connect_timeout_secs", d.count(max_i64)},
                              {"inference_timeout_secs", d.count(max_i64)},
                              {"keep_alive", d.text()},
                              {"markdown", d.word<DisplayToggle>()},
                              {"mid_loop_trim_threshold", d.count(max_i64)},
                              {"mid_loop_trim_tokens", d.count(max_i64)},
                              {"sanitize_mcp_server_names", d.flag()},
                              {"mcp_allow_insecure_hosts", d.texts()},
                              {"allow_bang_escape", d.flag()},
                              {"allow_shell_commands", d.flag()},
                              {"allow_shell_mutations", d.flag()}});
}

// The adjudicator is drawn with backend_ref, the same shape smart_harness uses for its backend,
// and expect_canonical_words checks its kind.
Tree intake(Draw& d) {
  return d.record<IntakeConfig>({{"action", d.texts()},
                                 {"research", d.texts()},
                                 {"explain", d.texts()},
                                 {"collaborative", d.texts()},
                                 {"direct_verbs", d.texts()},
                                 {"question_mark_disposition", d.text()},
                                 {"adjudicate_decisions", d.flag()},
                                 {"adjudicator", backend_ref(d)}});
}

Tree smart_harness(Draw& d) {
  // As with permissions in tui, adjudication is drawn into a local, so its draws precede every
  // SmartHarnessConfig key.
  Tree adjudication = d.record<AdjudicationSettings>({{"composition_enabled", d.flag()},
                                                      {"composition_max_bytes", d.count(max_i64)},
                                                      {"timeout_ms", d.count(max_i64)},
                                                      {"max_calls", d.count(max_i64)},
                                                      {"total_timeout_ms", d.count(max_i64)},
                                                      {"max_input_bytes", d.count(max_i64)},
                                                      {"max_output_bytes", d.count(max_i64)},
                                                      {"max_output_tokens", d.count(max_u32)},
                                                      {"initial_tool_bytes", d.count(max_i64)},
                                                      {"system_instruction", d.text()},
                                                      {"instruction", d.text()},
                                                      {"navigation_instruction", d.text()},
                                                      {"nudge", d.text()}});
  return d.record<SmartHarnessConfig>({{"enabled", d.flag()},
                                       {"frame_dir", d.text()},
                                       {"backend", backend_ref(d)},
                                       {"device", d.text()},
                                       {"model", d.text()},
                                       {"model_path", d.text()},
                                       {"adjudication", std::move(adjudication)},
                                       {"max_catalog_entries", d.count(max_i64)},
                                       {"max_fetched_bytes", d.count(max_i64)},
                                       {"max_dereferences", d.count(max_i64)},
                                       {"max_navigation_calls", d.count(max_i64)},
                                       {"max_retries", d.count(max_i64)},
                                       {"max_elapsed_ms", d.count(max_i64)},
                                       {"max_history_nodes", d.count(max_i64)},
                                       {"max_record_bytes", d.count(max_i64)},
                                       {"max_slice_bytes", d.count(max_i64)}});
}

// A language pack is passed by name to d.list in context, as the drawer of each item there.
Tree language_pack(Draw& d) {
  return d.record<LanguagePack>(
      {{"name", d.text()},
       {"aliases", d.texts()},
       {"extensions", d.texts()},
       {"entry_points", d.texts()},
       {"symbols", d.list(3, [](Draw& d) {
          return d.record<SymbolRule>({{"pattern", d.text()}, {"kind", d.text()}});
        })}});
}

Tree context(Draw& d) {
  // api_surface holds up to two language packs, each with up to three symbol rules.
  // input_ceiling_pct is drawn up to max_u32, so both in-range and out-of-range shares occur.
  return d.record<ContextConfig>(
      {{"manager", d.word<ContextManager>()},
       {"compaction_trigger_policy", d.word<CompactionTriggerPolicy>()},
       {"features", d.record<ContextFeatures>({{"tool_offload", d.flag()},
                                                {"scratchpad", d.flag()},
                                                {"semantic", d.flag()},
                                                {"provenance", d.flag()},
                                                {"experiential", d.flag()},
                                                {"scheduled", d.flag()}})},
       {"semantic", d.record<SemanticConfig>({{"embedding_model", d.text()},
                                               {"embedding_model_path", d.text()},
                                               {"top_k", d.count(max_i64)},
                                               {"embeddings_endpoint", d.text()},
                                               {"embeddings_api", d.word<BackendKind>()},
                                               {"on_embed_failure", d.word<OnEmbedFailure>()}})},
       {"estimation", d.record<TokenEstimation>({{"chars_per_token", d.count(max_i64)}})},
       {"summary_input_cap_floor_chars", d.count(max_i64)},
       {"api_surface", d.record<ApiSurfaceConfig>({{"language_packs", d.list(2, language_pack)},
                                                    {"max_block_chars", d.count(max_i64)},
                                                    {"floor_chars", d.count(max_i64)},
                                                    {"pct_of_budget", d.count(max_i64)},
                                                    {"ceiling_chars", d.count(max_i64)},
                                                    {"max_symbols_per_file", d.count(max_i64)}})},
       // Outside 1 to 99 the share settles on its default.
       {"input_ceiling_pct", d.count(max_u32)},
       {"low_budget_pct", d.count(max_i64)}});
}

Tree initiative(Draw& d) {
  return d.record<InitiativeConfig>(
      {{"default", d.word<InitiativeLevel>()},
       {"families", d.named([](Draw& d) { return d.word<InitiativeLevel>(); }, 0)},
       {"rounds", d.record<InitiativeRounds>({{"patient", d.count(max_i64)},
                                               {"measured", d.count(max_i64)},
                                               {"decisive", d.count(max_i64)},
                                               {"eager", d.count(max_i64)}})},
       {"no_progress",
        d.record<NoProgressRounds>({{"steer_after", d.count(max_i64)}, {"stop_after", d.count(max_i64)}})}});
}

Tree pricing(Draw& d) {
  // Each named override is a rate record holding two numbers.
  return d.record<PricingConfig>({{"overrides", d.named([](Draw& d) {
                                     return d.record<ModelRate>(
                                         {{"input_usd_per_1k", d.number()}, {"output_usd_per_1k", d.number()}});
                                   }, 0)}});
}

// Each named entry is either a plain text or a SecretRef record, chosen per entry, so one map can
// mix both forms.
Tree secrets(Draw& d) {
  return d.named([](Draw& d) {
    if (d.chance(50)) return d.text();
    return d.record<SecretRef>({{"env", d.text()}, {"file", d.text()}, {"cmd", d.text()}});
  }, 0);
}

// The list sections left out of the write-back when empty are drawn with
// entries, so that every drawn section is written back.
template <typename Entry>
Tree entries(Draw& d, std::size_t max, Entry entry) {
  // If the list came out empty, one more entry is drawn from the same Draw and appended, giving a
  // list of one.
  Tree list = d.list(max, entry);
  if (list.items.empty()) list.items.push_back(entry(d));
  return list;
}

// Going through entries guarantees at least one server. env and headers each draw a secrets map of
// their own.
Tree mcp_servers(Draw& d) {
  return entries(d, 3, [](Draw& d) {
    return d.record<McpServerEntry>({{"name", d.text()},
                                     {"enabled", d.flag()},
                                     {"type", d.word<McpTransport>()},
                                     {"command", d.text()},
                                     {"args", d.texts()},
                                     {"login_argv", d.texts()},
                                     {"env", secrets(d)},
                                     {"url", d.text()},
                                     {"headers", secrets(d)},
                                     {"request_timeout_secs", d.count(max_i64)}});
  });
}

// Going through entries keeps this section nonempty, so the write-back never leaves it out.
Tree model_tuning(Draw& d) {
  return entries(d, 3, [](Draw& d) {
    return d.record<ModelTuning>({{"model", d.text()},
                                  {"num_ctx", d.count(max_u32)},
                                  {"context_window", d.count(max_u32)},
                                  {"real_context_discovery", d.flag()},
                                  {"mid_loop_trim_threshold", d.count(max_i64)},
                                  {"mid_loop_trim_tokens", d.count(max_i64)},
                                  {"max_tool_rounds", d.count(max_i64)},
                                  {"workflow_grace_rounds", d.count(max_i64)},
                                  {"narration_nudge_cap", d.count(max_i64)},
                                  {"output_allowance", d.count(max_u32)},
                                  {"overflow_retry", d.word<OverflowRetry>()},
                                  {"run_allowance", d.count(max_u32)}});
  });
}

Tree merge(Draw& d) { return d.record<MergeConfig>({{"arrays", d.word<ArrayMergeMode>()}}); }

// The keyword of a scope is taken as a string only: it is one form of an
// untagged choice.
Tree scope_spec(Draw& d) {
  // One form is a list of texts. The other is a single accepted keyword, picked by an index below
  // the keyword count and written as a bare word.
  if (d.chance(50)) return d.texts();
  const auto keywords = words_of(engine::Tag<ScopeKeyword>{}).accepted();
  return d.bare_word(keywords[d.below(keywords.size())]);
}

// fs_read goes through scope_spec, so across seeds both forms of the untagged choice are read on
// both paths.
Tree permission_presets(Draw& d) {
  return d.named([](Draw& d) {
    return d.record<NamedPermissionPreset>({{"fs_read", scope_spec(d)},
                                            {"readonly", d.flag()},
                                            {"exec_allow", d.texts()},
                                            {"deny", d.texts()},
                                            {"max_calls", d.count(max_i64)}});
  });
}

Tree modes(Draw& d) {
  return d.named([](Draw& d) {
    return d.record<ModeConfig>({{"skill", d.text()}, {"preset", d.text()}, {"framing", d.text()}});
  });
}

// Each named profile nests verify_gate, with two words, and retry, with one count.
Tree profiles(Draw& d) {
  return d.named([](Draw& d) {
    return d.record<ProfileConfig>(
        {{"techniques", d.texts()},
         {"verify_gate",
          d.record<VerifyGateKnobs>({{"surface_match", d.word<SurfaceMatch>()}, {"tier", d.word<VerifyGateTier>()}})},
         {"retry", d.record<RetryKnobs>({{"max_retries", d.count(max_u32)}})}});
  });
}

// A scope of a crew clamp: "all", or the listed entries (repeats merge).
template <typename Item>
Tree scope(Draw& d, Item item) {
  if (d.chance(40)) return d.unit_word("all");
  // Draw::data_word is static: it makes no draws of its own and only wraps the list already drawn.
  return Draw::data_word("only", d.list(4, item));
}

Tree crew(Draw& d) {
  // max_calls is drawn before the clamp record, so its draws precede those of the scopes. It is
  // either the unit word "unlimited" or "at_most" carrying a count.
  Tree max_calls = d.chance(40) ? d.unit_word("unlimited") : Draw::data_word("at_most", d.count(max_i64));
  // Each scope gets its own item drawer: texts for fs_read, fs_write, exec and net, and counts for
  // valid_for_generation.
  return d.record<CrewPolicyConfig>(
      {{"clamp", d.record<Caveats>({{"fs_read", scope(d, [](Draw& d) { return d.text(); })},
                                    {"fs_write", scope(d, [](Draw& d) { return d.text(); })},
                                    {"exec", scope(d, [](Draw& d) { return d.text(); })},
                                    {"net", scope(d, [](Draw& d) { return d.text(); })},
                                    {"max_calls", std::move(max_calls)},
                                    {"valid_for_generation", scope(d, [](Draw& d) { return d.count(max_i64); })}})}});
}

Tree plan(Draw& d) {
  return d.record<PlanConfig>({{"prune", d.record<PlanPruneConfig>({{"disabled", d.flag()},
                                                                    {"add_inspect", d.texts()},
                                                                    {"add_gate", d.texts()},
                                                                    {"remove", d.texts()}})}});
}

// One top-level key of the configuration and the function that draws its value.
struct Section {
  std::string_view key;
  // A plain function pointer, to which captureless lambdas such as the one for default_backend
  // convert.
  Tree (*generate)(Draw&);
};

// The order here must equal the order of Config's record keys. It is also the order in which the
// sections draw from one seed.
const Section sections[] = {
    {"backends", backends},
    {"default_backend", [](Draw& d) { return d.text(); }},
    {"discovery", discovery},
    {"network", network},
    {"providers", providers},
    {"scratch", scratch},
    {"default_tier_order", tier_order},
    {"lifecycle", lifecycle},
    {"dgx", dgx},
    {"tui", tui},
    {"shell", shell},
    {"intake", intake},
    {"smart_harness", smart_harness},
    {"context", context},
    {"tools", tools},
    {"initiative", initiative},
    {"tool_exposure", tool_exposure},
    {"pricing", pricing},
    {"memory", memory},
    {"agents", agents},
    {"mcp_servers", mcp_servers},
    {"logs", logs},
    {"skills", skills},
    {"model_tuning", model_tuning},
    {"conversations", conversations},
    {"merge", merge},
    {"permission_presets", permission_presets},
    {"modes", modes},
    {"profiles", profiles},
    {"bundles", bundles},
    {"loadouts", loadouts},
    {"crews", crews},
    {"crew", crew},
    {"plan", plan},
};

TEST(ConfigProperty, EverySectionIsGenerated) {
  std::vector<std::string_view> covered;
  for (const Section& section : sections) covered.push_back(section.key);
  // std::ranges::equal compares in order and by length, so a Config key without a generator, an
  // extra entry here, or a reordering all fail.
  EXPECT_TRUE(std::ranges::equal(covered, record_of(engine::Tag<Config>{}).keys()));
}

// The top-level keys whose written-back values differ.
std::string differing_sections(const Config& a, const Config& b) {
  // Both configurations are written back to tables and compared key by key, in the order of
  // Config's record keys.
  auto left = config_to_toml_table(a);
  auto right = config_to_toml_table(b);
  // Without both tables there is nothing to compare, so a note replaces the key list.
  if (!left || !right) return "(not written back)";
  std::string out;
  for (std::string_view key : record_of(engine::Tag<Config>{}).keys()) {
    const auto l = left->find(key);
    const auto r = right->find(key);
    // A key counts as the same when both tables lack it or both hold equal values; one present and
    // one absent counts as a difference. Differing keys are joined with trailing spaces, for
    // example "tui dgx ".
    const bool same = (l == left->end()) == (r == right->end()) && (l == left->end() || l->second == r->second);
    if (!same) out += std::string(key) + " ";
  }
  return out;
}

// The value under a path of keys in a written table, or nothing.
std::optional<toml::ValueView> written_at(toml::ValueView root, std::initializer_list<std::string_view> path) {
  // The walk starts at the root, so an empty path returns the root itself.
  toml::ValueView value = root;
  for (std::string_view key : path) {
    // A key under a non-table value, or a missing key, ends the walk with nothing rather than
    // failing, so callers can probe keys that may be absent.
    if (!value.is_table()) return std::nullopt;
    const toml::TableView table = value.as_table();
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    value = found->second;
  }
  return value;
}

// A word written back is the canonical word of its variant, never an alias
// it may have been read through.
template <engine::HasWords E>
void expect_canonical(std::optional<toml::ValueView> word, std::string_view where) {
  // An absent word is skipped, since not every written table holds every probed key.
  if (!word) return;
  ASSERT_TRUE(word->is_string()) << where;
  const auto& words = words_of(engine::Tag<E>{});
  // match also accepts aliases, so the variant is found whatever form was written.
  auto variant = words.match(word->as_string());
  ASSERT_TRUE(variant.has_value()) << where;
  // Given a variant with word w and alias x, writing x passes match but fails here.
  EXPECT_EQ(words.word(*variant), word->as_string()) << where;
}

// The words with aliases, wherever they stand.
void expect_canonical_words(const toml::Table& written) {
  // Wrapping the table in a Value lets written_at walk it from the root like any nested value.
  const toml::Value root(written);
  if (const auto backends = written_at(root, {"backends"})) {
    // Each written backend is probed for its three keys that hold words.
    for (const toml::ValueView backend : backends->as_array()) {
      expect_canonical<BackendKind>(written_at(backend, {"kind"}), "backends.kind");
      expect_canonical<OpenAiApi>(written_at(backend, {"api"}), "backends.api");
      expect_canonical<BackendEngine>(written_at(backend, {"engine"}), "backends.engine");
    }
  }
  // The same BackendKind check is applied at three nested paths: the two backend_ref records and
  // the embeddings api.
  expect_canonical<BackendKind>(written_at(root, {"smart_harness", "backend", "kind"}), "smart_harness.backend");
  expect_canonical<BackendKind>(written_at(root, {"intake", "adjudicator", "kind"}), "intake.adjudicator");
  expect_canonical<BackendKind>(written_at(root, {"context", "semantic", "embeddings_api"}), "context.semantic");
}

TEST(ConfigProperty, BothPathsReadAFullConfigurationAlike) {
  // For each of 300 seeds, one Draw produces every section and then the text layout, so a seed
  // fixes both the values and how they are laid out.
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    Draw draw(seed);
    std::vector<std::pair<std::string, Tree>> entries;
    for (const Section& section : sections) entries.emplace_back(section.key, section.generate(draw));
    // lay_out draws from the same Draw after all sections, so changing any generator also changes
    // the layout for that seed.
    const std::string text = lay_out(Tree::table(std::move(entries)), draw);
    // The trace carries the seed and the full text, so a failing case can be rebuilt from its
    // seed.
    SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + text);

    // The same text is read on the document path and on the table path. Both must succeed and
    // agree, and on a mismatch the differing sections are named.
    auto document = config_on_text_path(text);
    auto table = config_on_table_path(text);
    ASSERT_TRUE(document.has_value()) << document.error();
    ASSERT_TRUE(table.has_value()) << table.error();
    ASSERT_EQ(*document, *table) << "sections that differ: " << differing_sections(*document, *table);

    // Every generated section is there, and the write-back reads back alike.
    auto written = config_to_toml_table(*document);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    // Every section must appear in the write-back, which is why list sections are drawn through
    // entries.
    for (const Section& section : sections) EXPECT_TRUE(written->contains(section.key)) << section.key;
    expect_canonical_words(*written);
    // Reading the written table back as a value must give the configuration read from the text,
    // closing the round trip.
    auto reread = testing::config_from_value(toml::Value(*written));
    ASSERT_TRUE(reread.has_value()) << reread.error().display();
    ASSERT_EQ(*reread, *document) << "sections that differ: " << differing_sections(*reread, *document);
  }
}

}  // namespace
}  // namespace vorn::core::config
