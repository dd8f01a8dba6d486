#include "vorn-core/src/load/dropins.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/diag/diag.hpp"
#include "platform/fs/path.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/text/keyed_hash.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-core/src/config/file_record.hpp"

namespace vorn::core::load {

namespace engine = config::engine;

namespace {

struct DropinFile {
  std::string path;
  std::string stem;
  std::string text;
};

// The stem of a drop-in file name, or nothing for any other name.
std::optional<std::string_view> dropin_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "toml") return std::nullopt;
  return name.substr(0, dot);
}

// The drop-in files of `dir` with UTF-8 stems, in byte order of their names;
// their texts are read one by one as they are taken.
std::vector<DropinFile> list_dropin_files(const std::string& dir) {
  std::vector<DropinFile> files;
  auto names = fs::posix_env().list_directory(dir);
  if (!names) return files;
  for (const std::string& name : *names) {
    const auto stem = dropin_stem(name);
    if (stem && text::is_valid_utf8(*stem)) files.push_back(DropinFile{fs::join_path(dir, name), std::string(*stem), {}});
  }
  return files;
}

// Reads the file's text; false for a file that is not regular, is above the
// input cap, cannot be read or is not UTF-8.
bool read_dropin_text(DropinFile& file) {
  return fs::posix_env().read_file(file.path, fs::ReadOptions{.cap = fs::kInputFileCap}, file.text) &&
         text::is_valid_utf8(file.text);
}

void warn_skipped(std::string_view target, std::string message, const DropinFile& file,
                  const toml::TomlReadError& error) {
  if (!diag::enabled()) return;
  diag::emit(target, diag::Level::warn, std::move(message), {{"path", file.path}, {"error", error.display()}});
}

template <class T>
void load_named_dropins(engine::NamedMap<T>& into, const std::string& dir, std::string_view target,
                        const char* message) {
  for (DropinFile& file : list_dropin_files(dir)) {
    if (!read_dropin_text(file)) continue;
    auto record = config::read_file_record_keeping<T>(std::move(file.text));
    if (!record) {
      warn_skipped(target, message, file, record.error());
      continue;
    }
    into.insert_or_assign(std::move(file.stem), std::move(*record));
  }
}

}  // namespace

void load_bundle_dropins(config::Config& config, const std::string& dir) {
  load_named_dropins(config.bundles, dir, "vorn_core::config::profile", "skipping malformed bundle file");
}

void load_loadout_dropins(config::Config& config, const std::string& dir) {
  load_named_dropins(config.loadouts, dir, "vorn_core::config::loadout", "skipping malformed loadout file");
}

void load_crew_dropins(config::Config& config, const std::string& dir) {
  load_named_dropins(config.crews, dir, "vorn_core::config::crew", "skipping malformed crew file");
}

void load_dgx_node_dropins(config::Config& config, const std::string& dir) {
  // The first node of each name, so that thousands of files merge in linear
  // time; made once the first file is read.
  std::unordered_map<std::string, std::size_t, text::ProcessKeyedHash, std::equal_to<>> places;
  for (DropinFile& file : list_dropin_files(dir)) {
    if (!read_dropin_text(file)) continue;
    auto node = config::read_file_record_keeping<config::DgxNode>(std::move(file.text));
    if (!node) {
      warn_skipped("vorn_core::config", "skipping malformed dgx node file", file, node.error());
      continue;
    }
    node->name = file.stem;
    if (!config.dgx) config.dgx.emplace();
    auto& nodes = config.dgx->nodes;
    if (places.empty()) {
      for (std::size_t i = 0; i < nodes.size(); ++i) places.try_emplace(nodes[i].name, i);
    }
    const auto [place, fresh] = places.try_emplace(file.stem, nodes.size());
    if (fresh) nodes.push_back(std::move(*node));
    else nodes[place->second] = std::move(*node);
  }
}

std::optional<std::string> load_backend_dropins(BackendLoadState& state, const std::string& dir) {
  for (DropinFile& file : list_dropin_files(dir)) {
    if (!read_dropin_text(file)) continue;
    if (auto refusal = stage_backend_file(state, file.path, file.stem, std::move(file.text))) return refusal;
  }
  return std::nullopt;
}

}  // namespace vorn::core::load
