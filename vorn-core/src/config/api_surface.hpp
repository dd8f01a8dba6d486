#pragma once
// `context.api_surface`: the language packs from which API surfaces are
// extracted, and the limits of the API-surface block. There is no built-in
// pack; values are kept as written and checked against nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// One element of a pack's `symbols`: a pattern (not compiled here) and the
// kind of symbol it finds. Both keys are required.
struct SymbolRule {
  std::string pattern;
  std::string kind;

  friend bool operator==(const SymbolRule&, const SymbolRule&) = default;
};

// One element of `language_packs`; `name`, `extensions` and `symbols` are
// required, in that order. Written back with every key, lists even when empty.
struct LanguagePack {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> extensions;
  std::vector<std::string> entry_points;
  std::vector<SymbolRule> symbols;

  friend bool operator==(const LanguagePack&, const LanguagePack&) = default;
};

// Unknown keys are skipped in all three records.
struct ApiSurfaceConfig {
  std::vector<LanguagePack> language_packs;
  std::optional<std::uint64_t> max_block_chars;
  std::uint64_t floor_chars = 2000;
  std::uint64_t pct_of_budget = 5;
  std::uint64_t ceiling_chars = 24000;
  std::uint64_t max_symbols_per_file = 12;

  friend bool operator==(const ApiSurfaceConfig&, const ApiSurfaceConfig&) = default;
};

const engine::Record<SymbolRule>& record_of(engine::Tag<SymbolRule>);
const engine::Record<LanguagePack>& record_of(engine::Tag<LanguagePack>);
const engine::Record<ApiSurfaceConfig>& record_of(engine::Tag<ApiSurfaceConfig>);

}  // namespace vorn::core::config
