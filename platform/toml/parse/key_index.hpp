#pragma once
// Finding a key among the entries of the large tables of a text being parsed,
// for the trees that the parser builds. A table of up to `linear` entries is
// searched along its entries; a larger one gets an index of its own: open
// addressing over the numbers the tree gives its entries (never 0, which marks
// a free slot), four bytes a slot, at most half of them in use.
//
// What it costs: 8 to 16 bytes an entry of a large table, and while one index
// doubles, its old and new slots (24 bytes an entry of that table). An index
// keeps no hashes or keys: every probe reads the entry's key back through
// `key_of`, the tree's own (entry number -> key text).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/text/keyed_hash.hpp"

namespace vorn::toml::parse {

class KeyIndex {
 public:
  // Tables up to this size are searched along their entries.
  static constexpr std::size_t linear = 64;

  // A new index has room for its first `linear` + 1 entries at most half
  // full; a power of two, as the slot masks need.
  static constexpr std::size_t first_slots = 4 * linear;
  static_assert((first_slots & (first_slots - 1)) == 0);

  // A new, empty index; its number.
  std::uint32_t create() {
    indexes_.emplace_back();
    return static_cast<std::uint32_t>(indexes_.size() - 1);
  }

  // The entry of `name` in index `index`, or 0.
  template <class KeyOf>
  std::uint32_t find(std::uint32_t index, std::string_view name, const KeyOf& key_of) const {
    const std::vector<std::uint32_t>& slots = indexes_[index].slots;
    if (slots.empty()) return 0;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash(name) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t entry = slots[slot];
      if (entry == 0 || key_of(entry) == name) return entry;
    }
  }

  // Adds an entry whose key the index does not hold yet.
  template <class KeyOf>
  void insert(std::uint32_t index, std::uint32_t entry, const KeyOf& key_of) {
    Index& into = indexes_[index];
    if ((into.used + 1) * 2 > into.slots.size()) {
      std::vector<std::uint32_t> old = std::move(into.slots);
      into.slots.assign(old.empty() ? first_slots : old.size() * 2, 0);
      for (const std::uint32_t held : old) {
        if (held != 0) place(into.slots, held, key_of(held));
      }
    }
    place(into.slots, entry, key_of(entry));
    into.used += 1;
  }

  // Lets go of every index.
  void clear() { std::vector<Index>().swap(indexes_); }

 private:
  struct Index {
    std::vector<std::uint32_t> slots;  // a power of two of them
    std::size_t used = 0;
  };

  // Keyed, since the keys come from the text: a text cannot be written whose
  // keys all probe the same run of slots.
  static std::size_t hash(std::string_view name) { return text::ProcessKeyedHash()(name); }

  static void place(std::vector<std::uint32_t>& slots, std::uint32_t entry, std::string_view name) {
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hash(name) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = entry;
  }

  std::vector<Index> indexes_;
};

}  // namespace vorn::toml::parse
