#pragma once
// Maps and sets keyed by CID: the memory store and the journal's facts.
// Entries sit in chunks of fixed capacity; an open-addressed index of words
// (the top half of the entry's hash beside its position) finds them, the
// same top half choosing the word's home slot, so the index can be rebuilt
// and shifted from its words alone. A lookup reads one index word and, when
// its hash half matches, the entry: about two cache misses in a table far
// larger than the cache, where a node-based hash map walks a bucket list of
// separately allocated nodes and allocates one node per insert. A chunk never
// grows past its capacity, so an entry never moves: a reference to it stays
// valid as long as the table, as in a node-based map, until that entry is
// erased. An erased entry's place is taken by a later insert, and the index
// closes the gap by shifting the words after it back (no tombstones), so a
// table that keeps only a few live entries costs the same per insert however
// many it has seen. Lookups read like a standard map's: find gives the entry
// (`first`, the CID; `second`, the value) or end(), here a null entry. The
// table has no order; for_each visits the live entries in no set order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "agent-frame/src/cid.hpp"

namespace vorn::harness {

template <class Value>
class CidTable {
 public:
  CidTable() = default;
  CidTable(CidTable&&) noexcept = default;
  CidTable& operator=(CidTable&&) noexcept = default;
  // A copy gets chunks of full capacity too, so that its entries stay put as it grows.
  CidTable(const CidTable& other)
      : index_(other.index_), free_(other.free_), mask_(other.mask_), size_(other.size_), places_(other.places_) {
    chunks_.reserve(other.chunks_.size());
    for (const std::vector<Entry>& chunk : other.chunks_) {
      chunks_.emplace_back().reserve(kChunk);
      chunks_.back().insert(chunks_.back().end(), chunk.begin(), chunk.end());
    }
  }
  CidTable& operator=(const CidTable& other) {
    if (this != &other) *this = CidTable(other);
    return *this;
  }

  struct Entry {
    frame::Cid first;
    Value second;
  };

  // The entry of `cid`, or end().
  Entry* find(const frame::Cid& cid) { return const_cast<Entry*>(std::as_const(*this).find(cid)); }
  const Entry* find(const frame::Cid& cid) const {
    if (size_ == 0) return nullptr;
    const std::uint64_t hash = frame::CidHash{}(cid);
    for (std::size_t at = home(hash);; at = (at + 1) & mask_) {
      const std::uint64_t word = index_[at];
      if (word == 0) return nullptr;
      if ((word >> 32) == (hash >> 32)) {
        const Entry& entry = entry_at(word);
        if (entry.first == cid) return &entry;
      }
    }
  }
  Entry* end() { return nullptr; }
  const Entry* end() const { return nullptr; }
  bool contains(const frame::Cid& cid) const { return find(cid) != nullptr; }
  // The value under a CID that must be present; std::out_of_range otherwise.
  const Value& at(const frame::Cid& cid) const {
    const Entry* entry = find(cid);
    if (!entry) throw std::out_of_range("CID absent from the table");
    return entry->second;
  }

  // Inserts a value built from `args` unless `cid` is present; gives the
  // stored value and whether it was inserted. When present, `args` are left
  // untouched, so the caller can still compare them with what is stored.
  template <class... Args>
  std::pair<Value*, bool> try_emplace(const frame::Cid& cid, Args&&... args) {
    if ((size_ + 1) * 2 > index_.size()) grow();
    const std::uint64_t hash = frame::CidHash{}(cid);
    std::size_t at = home(hash);
    for (;; at = (at + 1) & mask_) {
      const std::uint64_t word = index_[at];
      if (word == 0) break;
      if ((word >> 32) == (hash >> 32)) {
        Entry& entry = entry_at(word);
        if (entry.first == cid) return {&entry.second, false};
      }
    }
    std::size_t position = 0;
    if (!free_.empty()) {
      position = free_.back();
      free_.pop_back();
      slot(position) = Entry{cid, Value(std::forward<Args>(args)...)};
    } else {
      // An index word holds a position of 32 bits.
      if (places_ == kMaxEntries) throw std::length_error("CID table is full");
      if (chunks_.empty() || chunks_.back().size() == kChunk) chunks_.emplace_back().reserve(kChunk);
      chunks_.back().push_back(Entry{cid, Value(std::forward<Args>(args)...)});
      position = places_++;
    }
    index_[at] = place(hash, position);
    ++size_;
    return {&slot(position).second, true};
  }
  template <class V>
  std::pair<Value*, bool> insert_or_assign(const frame::Cid& cid, V&& value) {
    auto [slot, inserted] = try_emplace(cid, std::forward<V>(value));
    if (!inserted) *slot = std::forward<V>(value);
    return {slot, inserted};
  }

  // Removes the entry of `cid`, if any; gives whether there was one. Its
  // value is released now and its place reused by a later insert.
  bool erase(const frame::Cid& cid) {
    if (size_ == 0) return false;
    const std::uint64_t hash = frame::CidHash{}(cid);
    std::size_t gap = home(hash);
    for (;; gap = (gap + 1) & mask_) {
      const std::uint64_t word = index_[gap];
      if (word == 0) return false;
      if ((word >> 32) == (hash >> 32) && entry_at(word).first == cid) break;
    }
    const std::size_t position = position_of(index_[gap]);
    slot(position).second = Value();
    free_.push_back(position);
    --size_;
    // Every later word of the run moves back into the gap unless its home
    // lies after the gap (cyclically), where a lookup would not pass the gap.
    for (std::size_t next = (gap + 1) & mask_; index_[next] != 0; next = (next + 1) & mask_) {
      const std::size_t own = home(index_[next]);
      const bool stays = gap <= next ? (gap < own && own <= next) : (gap < own || own <= next);
      if (stays) continue;
      index_[gap] = index_[next];
      gap = next;
    }
    index_[gap] = 0;
    return true;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls `visit(cid, value)` for every entry, in no set order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const std::uint64_t word : index_)
      if (word != 0) {
        const Entry& entry = entry_at(word);
        visit(entry.first, entry.second);
      }
  }

  // Equal when both hold the same CIDs with equal values, whatever the order
  // they were inserted in.
  friend bool operator==(const CidTable& a, const CidTable& b) {
    if (a.size_ != b.size_) return false;
    bool equal = true;
    a.for_each([&](const frame::Cid& cid, const Value& value) {
      const Entry* other = b.find(cid);
      equal = equal && other && other->second == value;
    });
    return equal;
  }

 private:
  static constexpr std::size_t kChunk = 256;
  // An index word holds a position of 32 bits, and its home slot comes from
  // the 32 bits of hash beside it, so the index is kept within 2^32 words.
  static constexpr std::size_t kMaxEntries = (std::size_t{1} << 31) - 1;

  // Position + 1, so that 0 marks an empty word.
  static std::uint64_t place(std::uint64_t hash, std::size_t position) {
    return (hash >> 32 << 32) | static_cast<std::uint64_t>(position + 1);
  }
  static std::size_t position_of(std::uint64_t word) { return (word & 0xffffffffu) - 1; }
  // The slot a hash, or the word holding its top half, starts probing from.
  std::size_t home(std::uint64_t hash_or_word) const { return (hash_or_word >> 32) & mask_; }

  const Entry& slot(std::size_t position) const { return chunks_[position / kChunk][position % kChunk]; }
  Entry& slot(std::size_t position) { return chunks_[position / kChunk][position % kChunk]; }
  const Entry& entry_at(std::uint64_t word) const { return slot(position_of(word)); }
  Entry& entry_at(std::uint64_t word) { return slot(position_of(word)); }

  // Doubles the index (keeping it at most half full) and places every word again.
  void grow() {
    std::vector<std::uint64_t> words = std::move(index_);
    const std::size_t size = words.empty() ? 64 : words.size() * 2;
    index_.assign(size, 0);
    mask_ = size - 1;
    for (const std::uint64_t word : words)
      if (word != 0) {
        std::size_t at = home(word);
        while (index_[at] != 0) at = (at + 1) & mask_;
        index_[at] = word;
      }
  }

  std::vector<std::vector<Entry>> chunks_;
  std::vector<std::uint64_t> index_;
  std::vector<std::size_t> free_;  // places of erased entries, taken again first
  std::size_t mask_ = 0;
  std::size_t size_ = 0;    // live entries
  std::size_t places_ = 0;  // places in the chunks, live or erased
};

// A set of CIDs on the same table.
class CidHashSet {
 public:
  CidHashSet() = default;
  CidHashSet(std::initializer_list<frame::Cid> cids) { insert(cids.begin(), cids.end()); }

  // Whether `cid` was not in the set before.
  bool insert(const frame::Cid& cid) { return table_.try_emplace(cid).second; }
  template <class Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first) insert(*first);
  }
  // Whether `cid` was in the set.
  bool erase(const frame::Cid& cid) { return table_.erase(cid); }
  bool contains(const frame::Cid& cid) const { return table_.contains(cid); }
  std::size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  // The members in CID order, sorted when asked rather than kept sorted.
  std::vector<frame::Cid> sorted() const {
    std::vector<frame::Cid> cids;
    cids.reserve(table_.size());
    table_.for_each([&](const frame::Cid& cid, const Present&) { cids.push_back(cid); });
    std::sort(cids.begin(), cids.end());
    return cids;
  }
  friend bool operator==(const CidHashSet&, const CidHashSet&) = default;

 private:
  struct Present {
    friend bool operator==(const Present&, const Present&) = default;
  };
  CidTable<Present> table_;
};

}  // namespace vorn::harness
