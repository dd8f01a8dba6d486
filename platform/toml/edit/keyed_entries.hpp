#pragma once
// The entries of a table in insertion order, with an index from key name to
// place: what `Table` and `InlineTable` share. `Entry` has a member `key`
// whose `name()` is the entry's name; names are unique.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::toml::edit::detail {

template <class Entry>
class KeyedEntries {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

  Entry* find(std::string_view name) {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second];
  }
  const Entry* find(std::string_view name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second];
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
    index_.emplace(entry.key.name(), entries_.size());
    entries_.push_back(std::move(entry));
  }

  // Takes the named entry out; the entries after it move up one place.
  std::optional<Entry> remove(std::string_view name) {
    // Unindexed before the entry moves out: `name` may view the entry's own name.
    const auto indexed = index_.find(name);
    if (indexed == index_.end()) return std::nullopt;
    const std::size_t place = indexed->second;
    index_.erase(indexed);
    Entry entry = std::move(entries_[place]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(place));
    for (std::size_t i = place; i < entries_.size(); ++i) index_[entries_[i].key.name()] = i;
    return entry;
  }

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace vorn::toml::edit::detail
