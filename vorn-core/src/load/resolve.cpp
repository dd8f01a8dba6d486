/*
 * Builds a Config from the configuration files found on this machine. Each file is read through
 * the old-label migration and parsed into a TOML table. Machine-level keys are stripped from
 * project layers, and a project layer is merged over the base. assemble_config takes one of four
 * roads depending on which files exist, then checks names and destinations and stages backends. It
 * then loads drop-in directories, adds the environment's default backend when nothing routes,
 * attaches probe records and merges the staged backends. resolve_config additionally installs the
 * process-wide settings, and only on success.
 */
#include "vorn-core/src/load/resolve.hpp"

#include <utility>

#include "platform/fs/path.hpp"
#include "platform/toml/document.hpp"
#include "platform/toml/value_parser.hpp"
#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-core/src/config/layering.hpp"
#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/src/env.hpp"
#include "vorn-core/src/load/dropins.hpp"
#include "vorn-core/src/load/locations.hpp"
#include "vorn-core/src/load/migration.hpp"
#include "vorn-core/src/process_settings.hpp"

namespace vorn::core::load {

namespace {

using config::Config;

// Used when OLLAMA_HOST is unset or set to the empty string.
constexpr const char* kLoopbackEndpoint = "http://127.0.0.1:11434";

// Keys only the machine's own configuration may set, removed from project
// layers in this order.
constexpr std::string_view kMachineLevelKeys[] = {"providers", "lifecycle", "shell",   "backends",
                                                  "default_backend", "discovery", "dgx", "scratch",
                                                  "network",   "crews",     "loadouts", "tui"};

VornError config_error(std::string text) { return VornError::Config{std::move(text)}; }

// A file may be rewritten by the migration only when it lies inside the
// per-user directory, compared component by component; a ".." past that
// directory could lead out of it again, so it never counts as inside.
bool may_rewrite(const std::string& path) {
  const auto dir = config_dir();
  // Without a per-user directory, no file counts as inside, so no file is ever rewritten.
  if (!dir) return false;
  // No value here means the path does not start with the directory's components.
  const auto rest = fs::strip_path_prefix(path, *dir);
  if (!rest) return false;
  for (std::string_view component : *rest) {
    if (component == "..") return false;
  }
  return true;
}

// The text of a configuration file, old labels translated.
std::expected<std::string, VornError> read_config_text(const std::string& path, WarningSink& sink) {
  // The flag only says whether the migration may write translated text back to disk; its error is
  // rewrapped as a VornError.
  auto text = read_config_with_migration(path, may_rewrite(path), sink);
  if (!text) return std::unexpected(VornError(std::move(text.error())));
  return std::move(*text);
}

// A file read whole into a table, with the size of the text it was read
// from, which bounds what the configuration read from it may hold.
struct Layer {
  toml::Value table;
  std::size_t text_size = 0;
};

// text_size is the size of the text after translation, not of the file on disk.
std::expected<Layer, VornError> read_config_table(const std::string& path, WarningSink& sink) {
  auto text = read_config_text(path, sink);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = toml::parse_value(*text);
  if (!value) return std::unexpected(config_error(value.error().display()));
  return Layer{std::move(*value), text->size()};
}

void strip_machine_level_keys(toml::Value& layer) {
  // A non-table layer is left alone; keys it does not hold are skipped.
  if (!layer.is_table()) return;
  for (std::string_view key : kMachineLevelKeys) {
    if (auto found = layer.as_table().find(key); found != layer.as_table().end()) layer.as_table().erase(found);
  }
}

std::expected<Config, VornError> config_from_layer(const toml::Value& layer, std::size_t text_size) {
  auto config = config::config_from_toml_value(layer, text_size);
  if (!config) return std::unexpected(config_error(config.error().display()));
  return std::move(*config);
}

void mark_all_servers(Config& config) {
  // Every MCP server in the result counts as project-defined, not just those a merge plan names.
  for (auto& server : config.mcp_servers) server.project_defined = true;
}

// The implicit local file is read alone like a project layer: it loses its machine-level keys and
// all its servers are marked as project-defined.
std::expected<Config, VornError> read_local_base(const std::string& base, WarningSink& sink) {
  auto layer = read_config_table(base, sink);
  if (!layer) return std::unexpected(std::move(layer.error()));
  strip_machine_level_keys(layer->table);
  auto config = config_from_layer(layer->table, layer->text_size);
  if (config) mark_all_servers(*config);
  return config;
}

std::expected<Config, VornError> read_layered(const std::optional<std::string>& base, const std::string& project,
                                              bool implicit_local, WarningSink& sink) {
  // With no base file, the default configuration is written out as the base table, and its
  // text_size stays 0.
  toml::Value base_layer;
  std::size_t text_size = 0;
  if (base) {
    auto read = read_config_table(*base, sink);
    if (!read) return std::unexpected(std::move(read.error()));
    base_layer = std::move(read->table);
    text_size = read->text_size;
  } else {
    auto written = config::config_to_toml_table(default_config());
    if (!written) return std::unexpected(config_error(written.error().message));
    base_layer = toml::Value(std::move(*written));
  }
  if (implicit_local) strip_machine_level_keys(base_layer);
  auto project_layer = read_config_table(project, sink);
  if (!project_layer) return std::unexpected(std::move(project_layer.error()));
  // The plan is drawn from the project table before its machine-level keys are removed. It
  // supplies the appends for the merge and later the marking of project servers.
  const config::LayerMerge plan = config::plan_layer_merge(base_layer, project_layer->table);
  strip_machine_level_keys(project_layer->table);
  // The sizes add up, so the bound covers both texts; for example, 3000 and 500 bytes give 3500.
  text_size += project_layer->text_size;
  config::merge_toml_layers(base_layer, std::move(project_layer->table), plan.appends());
  auto config = config_from_layer(base_layer, text_size);
  if (!config) return config;
  config::mark_project_servers(config->mcp_servers, plan);
  if (implicit_local) mark_all_servers(*config);
  return config;
}

// The directory holding the project file, found afresh.
std::optional<std::string> project_root() {
  const auto project = find_project_config();
  if (!project) return std::nullopt;
  // When the path has no parent, the root is the empty string.
  return std::string(fs::parent_path(*project, fs::ParentRule::dot_is_a_name).value_or(""));
}

// The kind's directory in each known root, per-user first.
std::vector<std::string> dropin_dirs(std::string_view kind) {
  std::vector<std::string> dirs;
  // The per-user directory is listed before the project's, so its drop-ins load first.
  if (auto user = config_dir()) dirs.push_back(fs::join_path(*user, kind));
  if (auto project = project_root()) dirs.push_back(fs::join_path(*project, kind));
  return dirs;
}

}  // namespace

std::string warning_line(const ConfigWarning& warning) {
  // When context is "in file: " and indent is 2, the result is "in file: ", then two blanks, then
  // the message.
  if (warning.context.empty()) return warning.message;
  return std::string(warning.context) + std::string(warning.indent, ' ') + warning.message;
}

config::BackendConfig default_backend_from_env() {
  config::BackendConfig backend;
  backend.name = "ollama";
  const auto host = env_text("OLLAMA_HOST");
  backend.endpoint = host && !host->empty() ? *host : kLoopbackEndpoint;
  backend.model = "llama3.1:8b";
  backend.tiers = config::default_tier_order();
  return backend;
}

Config default_config() {
  Config config;
  config.backends.push_back(default_backend_from_env());
  return config;
}

std::expected<Config, VornError> load_config_file(const std::string& path, WarningSink& sink) {
  auto text = read_config_text(path, sink);
  if (!text) return std::unexpected(std::move(text.error()));
  // The format-keeping document is parsed from the translated text, and the configuration is read
  // from that document.
  auto document = toml::parse_document_keeping(std::move(*text));
  if (!document) return std::unexpected(config_error(document.error().display()));
  auto config = config::config_from_toml_text(*document);
  if (!config) return std::unexpected(config_error(config.error().display()));
  return std::move(*config);
}

std::expected<Config, VornError> assemble_config(WarningSink& sink) {
  // The layers and every drop-in end in one configuration, so their reads
  // are bounded together: many drop-in files cannot each take the floor.
  const config::engine::ReadShare share;
  const auto base = find_base_config();
  const bool implicit_local = base && is_implicit_local_file(*base);
  auto project = find_project_config();
  // When base and project resolve to the same components, the project is dropped so one file is
  // not layered over itself.
  if (base && project && same_components(*base, *project)) project.reset();

  // If a project exists, it is layered over the base or over the defaults. If no file exists at
  // all, the defaults are used. An implicit local base is read as a project layer, and any other
  // base is read exactly as written.
  std::expected<Config, VornError> assembled = [&]() -> std::expected<Config, VornError> {
    if (project) return read_layered(base, *project, implicit_local, sink);
    if (!base) return default_config();
    if (implicit_local) return read_local_base(*base, sink);
    return load_config_file(*base, sink);
  }();
  if (!assembled) return assembled;
  Config config = std::move(*assembled);

  // These checks see only the backends of the files; backends from drop-ins are loaded after them.
  if (auto problem = config::check_backend_names(config.backends)) return std::unexpected(config_error(*problem));
  if (auto problem = config::check_backend_destinations(config.backends)) {
    return std::unexpected(config_error(*problem));
  }
  if (auto problem = config::check_provider_names(config.providers)) return std::unexpected(config_error(*problem));

  BackendLoadState state;
  stage_backends(state, std::move(config.backends));
  // The vector's content was moved into the state; clearing it leaves a known empty vector until
  // the merge refills it.
  config.backends.clear();
  for (const std::string& dir : dropin_dirs("backends")) {
    // The first refusal from any directory fails the whole load.
    if (auto refusal = load_backend_dropins(state, dir)) return std::unexpected(config_error(*refusal));
  }
  // The default backend is staged only when no backend was staged and no provider is configured.
  if (state.staged.empty() && config.providers.empty()) stage_backend(state, default_backend_from_env());

  for (const std::string& dir : dropin_dirs("bundles")) load_bundle_dropins(config, dir);
  for (const std::string& dir : dropin_dirs("loadouts")) load_loadout_dropins(config, dir);
  for (const std::string& dir : dropin_dirs("crews")) load_crew_dropins(config, dir);
  for (const std::string& dir : dropin_dirs("dgx")) load_dgx_node_dropins(config, dir);

  attach_probe_records(state);
  // config.backends is refilled from the staged set, with probe records attached.
  config.backends = merge_staged_backends(std::move(state));
  return config;
}

std::expected<Config, VornError> resolve_config(WarningSink& sink) {
  auto config = assemble_config(sink);
  // A failed assembly installs nothing and returns its error unchanged.
  if (config) install_process_settings(*config);
  return config;
}

}  // namespace vorn::core::load
