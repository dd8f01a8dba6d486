#pragma once
// The entries of a table in insertion order, with look-up by key name: what
// `Table` and `InlineTable` share. `Entry` has a member `key` whose `name()`
// is the entry's name, a view that stays put while the key lives (it views
// the key's text store, not the key); names are unique.
//
// Small tables are searched along their entries; past `linear_lookup`
// entries a hash index from name to place is kept, so that a table of many
// keys is built in linear time.

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/keyed_hash.hpp"
#include "platform/toml/edit/boxed.hpp"

namespace vorn::toml::edit::detail {

template <class Entry>
class KeyedEntries {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

  Entry* find(std::string_view name) {
    const std::size_t place = place_of(name);
    return place == npos ? nullptr : &entries_[place];
  }
  const Entry* find(std::string_view name) const {
    const std::size_t place = place_of(name);
    return place == npos ? nullptr : &entries_[place];
  }

  // A member of the named entry (its key, its value), or null.
  template <class Member>
  Member* member(std::string_view name, Member Entry::*which) {
    Entry* entry = find(name);
    return entry == nullptr ? nullptr : &(entry->*which);
  }
  template <class Member>
  const Member* member(std::string_view name, Member Entry::*which) const {
    const Entry* entry = find(name);
    return entry == nullptr ? nullptr : &(entry->*which);
  }

  // Appends an entry whose name the caller has checked to be new.
  void push(Entry entry) {
    entries_.push_back(std::move(entry));
    if (index_) {
      index_->emplace(entries_.back().key.name(), entries_.size() - 1);
    } else if (entries_.size() > linear_lookup) {
      index_.ensure().reserve(entries_.size() * 2);
      for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].key.name(), i);
    }
  }

  // Puts `entry` in the place of the entry of the same name.
  void replace(Entry& replaced, Entry entry) {
    const std::size_t place = static_cast<std::size_t>(&replaced - entries_.data());
    if (index_) index_->erase(replaced.key.name());
    replaced = std::move(entry);
    if (index_) index_->emplace(replaced.key.name(), place);
  }

  // Takes every entry out, in order.
  std::vector<Entry> take_all() {
    index_ = {};
    return std::exchange(entries_, {});
  }

  // Takes the named entry out; the entries after it move up one place.
  std::optional<Entry> remove(std::string_view name) {
    const std::size_t place = place_of(name);
    if (place == npos) return std::nullopt;
    // Unindexed before the entry moves out: `name` may view the entry's own name.
    if (index_) index_->erase(name);
    Entry entry = std::move(entries_[place]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(place));
    if (index_) {
      for (std::size_t i = place; i < entries_.size(); ++i) (*index_)[entries_[i].key.name()] = i;
    }
    return entry;
  }

 private:
  static constexpr std::size_t linear_lookup = 8;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t place_of(std::string_view name) const {
    if (index_) {
      const auto it = index_->find(name);
      return it == index_->end() ? npos : it->second;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key.name() == name) return i;
    }
    return npos;
  }

  std::vector<Entry> entries_;
  // Keys view the names of `entries_`. A copy of the index stays valid for a
  // copy of the entries: copied keys view the same stores. Keyed, since the
  // names come from the text.
  Boxed<std::unordered_map<std::string_view, std::size_t, text::ProcessKeyedHash>> index_;
};

}  // namespace vorn::toml::edit::detail
