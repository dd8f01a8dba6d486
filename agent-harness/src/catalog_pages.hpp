#pragma once
// The paging of a catalog: which inventory entries a page shows, the cards
// it shows them by, and the check of a journalled page against the page
// derived for it. A page is accepted exactly when it equals its derivation
// from its catalog, its offset and its number of cards, so the page size is
// the producer's choice, but a page that runs past the inventory is refused.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-harness/src/composition_records.hpp"
#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

// What the session's transcript normalisation tells of one inventory entry.
struct CatalogItem {
  std::uint64_t bytes = 0;  // entry_bytes of the entry
  bool required = false;    // it must stay in the context
};

// The length of an entry's span: end minus start, 0 when end is not above start.
std::uint64_t entry_bytes(const Entry& entry);

// The first `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string_view leading_characters(std::string_view text, std::size_t count);

// The first 96 characters (Unicode scalar values) of a message's compact
// JSON text, object members in key order.
std::string card_preview(const json::Value& message);

// One card per position in [start, end) of `entries`, in order: the text of
// the entry's event CID; parked when no entry of `selection` equals it (all
// four fields); the item's flag and byte count; the message's preview.
// `entries`, `messages` and `items` are indexed alike, and end is within them.
std::vector<Card> build_catalog_cards(std::span<const Entry> entries, std::span<const Entry> selection,
                                      std::span<const json::Value> messages, std::span<const CatalogItem> items,
                                      std::uint64_t start, std::uint64_t end);

// The page of `catalog` (named `catalog_cid`) from `offset` with `count`
// cards over its universe's entries: Proposal "catalog offset outside
// inventory" unless offset < the number of entries and count > 0. It ends at
// the smaller of that number and offset + count (saturating), which is its
// next offset when entries remain after it.
std::expected<Page, HarnessError> derive_catalog_page(const Cid& catalog_cid, const Catalog& catalog,
                                                      std::span<const Entry> universe, std::span<const Entry> before,
                                                      std::span<const json::Value> messages,
                                                      std::span<const CatalogItem> items, std::uint64_t offset,
                                                      std::uint64_t count);

// A journalled page against the page derived for it: Integrity "substituted
// catalog page" when it holds more than `max_cards` cards or differs in any field.
std::expected<void, HarnessError> check_catalog_page(const Page& page, const Page& derived, std::uint64_t max_cards);

}  // namespace vorn::harness
