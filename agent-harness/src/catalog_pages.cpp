/*
 * Builds catalog pages: a run of inventory entries shown as cards carrying the event's CID text, a
 * parked flag, a required flag, a byte count and a short preview of the message.
 * derive_catalog_page turns an offset and count into a bounded range and hands it to
 * build_catalog_cards; check_catalog_page then compares a journalled page field by field with that
 * derivation.
 */
#include "agent-harness/src/catalog_pages.hpp"

#include <algorithm>

#include "platform/json/writer.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::harness {
namespace {

constexpr std::size_t kPreviewCharacters = 96;

}  // namespace

std::uint64_t entry_bytes(const Entry& entry) {
  // The guard keeps an inverted span from wrapping around: end 10, start 4 gives 6, while end 3,
  // start 5 gives 0.
  return entry.span.end > entry.span.start ? entry.span.end - entry.span.start : 0;
}

std::string_view leading_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Each call moves `at` past one whole code point, so the cut never splits a character: "héllo"
  // with count 2 stops at byte 3, giving "hé".
  for (std::size_t n = 0; n < count && at < text.size(); ++n) (void)text::next_code_point(text, at);
  return text.substr(0, at);
}

std::string card_preview(const json::Value& message) {
  // The writer gives valid UTF-8.
  return std::string(leading_characters(json::json_value_to_text(message), kPreviewCharacters));
}

std::vector<Card> build_catalog_cards(std::span<const Entry> entries, std::span<const Entry> selection,
                                      std::span<const json::Value> messages, std::span<const CatalogItem> items,
                                      std::uint64_t start, std::uint64_t end) {
  std::vector<Card> cards;
  // The guard avoids an unsigned wrap when the range is empty.
  cards.reserve(end > start ? end - start : 0);
  for (std::uint64_t i = start; i < end; ++i) {
    const Entry& entry = entries[i];
    cards.push_back(Card{
        .cid = frame::cid_text(entry.event),
        .parked = std::find(selection.begin(), selection.end(), entry) == selection.end(),
        .required = items[i].required,
        .bytes = items[i].bytes,
        .preview = card_preview(messages[i]),
    });
  }
  return cards;
}

std::expected<Page, HarnessError> derive_catalog_page(const Cid& catalog_cid, const Catalog& catalog,
                                                      std::span<const Entry> universe, std::span<const Entry> before,
                                                      std::span<const json::Value> messages,
                                                      std::span<const CatalogItem> items, std::uint64_t offset,
                                                      std::uint64_t count) {
  const std::uint64_t entries = universe.size();
  if (offset >= entries || count == 0) {
    return std::unexpected(HarnessError::proposal("catalog offset outside inventory"));
  }
  // Comparing count with what remains avoids overflow in offset + count: with 10 entries and
  // offset 8, count 5 ends at 10 with no next offset, while count 1 ends at 9 and sets next_offset
  // 9.
  const std::uint64_t end = count > entries - offset ? entries : offset + count;
  Page page{catalog_cid, catalog.expected_head, offset, std::nullopt, {}};
  if (end < entries) page.next_offset = end;
  page.cards = build_catalog_cards(universe, before, messages, items, offset, end);
  return page;
}

std::expected<void, HarnessError> check_catalog_page(const Page& page, const Page& derived, std::uint64_t max_cards) {
  // The card limit is checked on its own because the derivation follows the page's count, not the
  // limit.
  if (page.cards.size() > max_cards || page != derived) {
    return std::unexpected(HarnessError::integrity("substituted catalog page"));
  }
  return {};
}

}  // namespace vorn::harness
