#include "vorn-core/src/config/layering.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::core::config {

namespace {

std::optional<toml::ValueView> entry_of(toml::ValueView table, std::string_view key) {
  if (!table.is_table()) return std::nullopt;
  const toml::TableView entries = table.as_table();
  const auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

// The raw `merge.arrays` of a layer, when it is a string.
std::optional<std::string_view> arrays_word(const toml::Value& layer) {
  const auto merge = entry_of(layer, "merge");
  const auto arrays = merge ? entry_of(*merge, "arrays") : std::nullopt;
  if (!arrays || !arrays->is_string()) return std::nullopt;
  return arrays->as_string();
}

}  // namespace

LayerMerge plan_layer_merge(const toml::Value& base, const toml::Value& project) {
  LayerMerge plan;
  const bool project_has_entries = project.is_table() && !project.as_table().empty();
  const auto project_word = project_has_entries ? arrays_word(project) : std::nullopt;
  if (project_word && (*project_word == "append" || *project_word == "replace")) {
    plan.arrays = *project_word == "append" ? ArrayMergeMode::append : ArrayMergeMode::replace;
  } else if (const auto base_word = arrays_word(base); base_word && *base_word == "append") {
    plan.arrays = ArrayMergeMode::append;
  }
  if (project_has_entries) {
    const auto servers = entry_of(project, "mcp_servers");
    if (servers && servers->is_array()) plan.project_servers = servers->as_array().size();
  }
  return plan;
}

void merge_toml_layers(toml::Value& lower, toml::Value upper, bool append) {
  if (lower.is_table() && upper.is_table()) {
    // Entries move over as they are, so the two layers are never held twice.
    lower.as_table().absorb(std::move(upper.as_table()), [append](toml::Value& mine, toml::Value&& theirs) {
      merge_toml_layers(mine, std::move(theirs), append);
    });
    return;
  }
  if (append && lower.is_array() && upper.is_array()) {
    // The two are joined in the block of the longer one, which grows by the
    // shorter one's elements; growing the shorter one instead would hold the
    // longer one twice.
    toml::Array& mine = lower.as_array();
    toml::Array& theirs = upper.as_array();
    if (theirs.size() > mine.size()) {
      theirs.insert(theirs.begin(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
      lower = std::move(upper);
    } else {
      mine.insert(mine.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
    }
    return;
  }
  lower = std::move(upper);
}

void mark_project_servers(std::vector<McpServerEntry>& servers, const LayerMerge& merge) {
  if (!merge.project_servers) return;
  const std::size_t marked = merge.appends() ? std::min(*merge.project_servers, servers.size()) : servers.size();
  for (auto server = servers.end() - static_cast<std::ptrdiff_t>(marked); server != servers.end(); ++server) {
    server->project_defined = true;
  }
}

}  // namespace vorn::core::config
