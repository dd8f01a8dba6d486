#pragma once
// Layering a project configuration over the base layer, as raw TOML tables.
//
// The loader, for one resolution:
//   LayerMerge plan = plan_layer_merge(base, project);   // before stripping
//   ...remove the machine-level keys from `project`...
//   merge_toml_layers(base, std::move(project), plan.appends());
//   ...read the merged table into a Config...
//   mark_project_servers(config.mcp_servers, plan);
//
// The append-or-replace decision is taken once, from the raw layers, and
// serves both the merge and the marking: re-deriving it from the typed
// `[merge]` section (which also accepts the one-entry-table form of a word)
// could let project servers escape the mark.

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/toml/value.hpp"
#include "vorn-core/src/config/mcp_servers.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

struct LayerMerge {
  ArrayMergeMode arrays = ArrayMergeMode::replace;
  // How many `[[mcp_servers]]` entries the project layer holds, when it
  // holds them as an array: those entries are marked after the read.
  std::optional<std::size_t> project_servers;

  bool appends() const { return arrays == ArrayMergeMode::append; }
};

// The array mode: the project layer's `merge.arrays` when the layer is a
// non-empty table and the word is the plain string "append" or "replace";
// else "append" when the base layer's is the plain string "append"; else
// replace. Only exact strings count; any other shape is left to the typed
// read of the merged table to report.
LayerMerge plan_layer_merge(const toml::Value& base, const toml::Value& project);

// Merges `upper` into `lower` in place: two tables key by key at every depth
// (keys only `upper` holds are added), two arrays with `append` as the lower
// elements then the upper ones, and in every other case the upper value
// replaces the lower one. When memory runs out it throws std::bad_alloc with
// `lower` whole but part merged: it holds every key of its top level, some
// of their values merged with the upper ones and the rest as they were.
// `upper`, given up to the merge, is gone.
void merge_toml_layers(toml::Value& lower, toml::Value upper, bool append);

// Sets `project_defined` on the entries the project layer contributed: under
// append the last ones, as many as the project held (all when fewer), under
// replace every entry. Nothing when the project held no server array.
void mark_project_servers(std::vector<McpServerEntry>& servers, const LayerMerge& merge);

}  // namespace vorn::core::config
