/*
 * Defines the three records for `context.api_surface`. Its language_packs list holds LanguagePack
 * tables, and each pack's symbols list holds SymbolRule tables, so a read descends through these
 * record_of overloads from config to pack to rule. Each record is a function-local static, built
 * on the first call and shared afterwards.
 */
#include "vorn-core/src/config/api_surface.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<SymbolRule>& record_of(engine::Tag<SymbolRule>) {
  static const engine::Record<SymbolRule> record{
      "SymbolRule", engine::UnknownKeys::skip,
      {
          field<&SymbolRule::pattern>("pattern").required(),
          field<&SymbolRule::kind>("kind").required(),
      }};
  return record;
}

const engine::Record<LanguagePack>& record_of(engine::Tag<LanguagePack>) {
  // The field order fixes which required key is reported missing first.
  static const engine::Record<LanguagePack> record{
      "LanguagePack", engine::UnknownKeys::skip,
      {
          field<&LanguagePack::name>("name").required(),
          field<&LanguagePack::aliases>("aliases"),
          field<&LanguagePack::extensions>("extensions").required(),
          field<&LanguagePack::entry_points>("entry_points"),
          field<&LanguagePack::symbols>("symbols").required(),
      }};
  return record;
}

const engine::Record<ApiSurfaceConfig>& record_of(engine::Tag<ApiSurfaceConfig>) {
  // No key is required here. An absent key keeps its member initialiser, such as floor_chars 2000,
  // and max_block_chars stays unset.
  static const engine::Record<ApiSurfaceConfig> record{
      "ApiSurfaceConfig", engine::UnknownKeys::skip,
      {
          field<&ApiSurfaceConfig::language_packs>("language_packs"),
          field<&ApiSurfaceConfig::max_block_chars>("max_block_chars"),
          field<&ApiSurfaceConfig::floor_chars>("floor_chars"),
          field<&ApiSurfaceConfig::pct_of_budget>("pct_of_budget"),
          field<&ApiSurfaceConfig::ceiling_chars>("ceiling_chars"),
          field<&ApiSurfaceConfig::max_symbols_per_file>("max_symbols_per_file"),
      }};
  return record;
}

}  // namespace vorn::core::config
