#pragma once
// Maps and sets keyed by CID for what only ever grows: the memory store and
// the journal's facts. Entries sit in chunks of fixed capacity in insertion
// order; an open-addressed index of words (the top half of the entry's hash
// beside its position) finds them. A lookup reads one index word and, when its
// hash half matches, the entry: about two cache misses in a table far larger
// than the cache, where a node-based hash map walks a bucket list of
// separately allocated nodes and allocates one node per insert. A chunk never
// grows past its capacity, so an entry never moves: references stay valid as
// long as the table, as they do in a node-based map. Nothing is ever erased.
// Lookups read like a standard map's: find gives the entry (`first`, the CID;
// `second`, the value) or end(), here a null entry, since the table is never
// walked.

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
  CidTable(const CidTable& other) : index_(other.index_), mask_(other.mask_), size_(other.size_) {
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
    std::uint64_t hash;
  };

  // The entry of `cid`, or end().
  Entry* find(const frame::Cid& cid) { return const_cast<Entry*>(std::as_const(*this).find(cid)); }
  const Entry* find(const frame::Cid& cid) const {
    if (size_ == 0) return nullptr;
    const std::uint64_t hash = frame::CidHash{}(cid);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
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
    std::size_t at = hash & mask_;
    for (;; at = (at + 1) & mask_) {
      const std::uint64_t word = index_[at];
      if (word == 0) break;
      if ((word >> 32) == (hash >> 32)) {
        Entry& entry = entry_at(word);
        if (entry.first == cid) return {&entry.second, false};
      }
    }
    // An index word holds a position of 32 bits.
    if (size_ == kMaxEntries) throw std::length_error("CID table is full");
    if (chunks_.empty() || chunks_.back().size() == kChunk) chunks_.emplace_back().reserve(kChunk);
    chunks_.back().push_back(Entry{cid, Value(std::forward<Args>(args)...), hash});
    index_[at] = place(hash, size_++);
    return {&chunks_.back().back().second, true};
  }
  template <class V>
  std::pair<Value*, bool> insert_or_assign(const frame::Cid& cid, V&& value) {
    auto [slot, inserted] = try_emplace(cid, std::forward<V>(value));
    if (!inserted) *slot = std::forward<V>(value);
    return {slot, inserted};
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Equal when both hold the same CIDs with equal values, whatever the order
  // they were inserted in.
  friend bool operator==(const CidTable& a, const CidTable& b) {
    if (a.size_ != b.size_) return false;
    for (const std::vector<Entry>& chunk : a.chunks_)
      for (const Entry& entry : chunk) {
        const Entry* other = b.find(entry.first);
        if (!other || !(other->second == entry.second)) return false;
      }
    return true;
  }

 private:
  static constexpr std::size_t kChunk = 256;
  static constexpr std::size_t kMaxEntries = 0xffffffffu - 1;

  // Position + 1, so that 0 marks an empty word.
  static std::uint64_t place(std::uint64_t hash, std::size_t position) {
    return (hash >> 32 << 32) | static_cast<std::uint64_t>(position + 1);
  }
  const Entry& entry_at(std::uint64_t word) const {
    const std::size_t position = (word & 0xffffffffu) - 1;
    return chunks_[position / kChunk][position % kChunk];
  }
  Entry& entry_at(std::uint64_t word) { return const_cast<Entry&>(std::as_const(*this).entry_at(word)); }

  // Doubles the index (keeping it at most half full) and places every entry again.
  void grow() {
    const std::size_t size = index_.empty() ? 64 : index_.size() * 2;
    index_.assign(size, 0);
    mask_ = size - 1;
    std::size_t position = 0;
    for (const std::vector<Entry>& chunk : chunks_)
      for (const Entry& entry : chunk) {
        std::size_t at = entry.hash & mask_;
        while (index_[at] != 0) at = (at + 1) & mask_;
        index_[at] = place(entry.hash, position++);
      }
  }

  std::vector<std::vector<Entry>> chunks_;
  std::vector<std::uint64_t> index_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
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
  bool contains(const frame::Cid& cid) const { return table_.contains(cid); }
  std::size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  friend bool operator==(const CidHashSet&, const CidHashSet&) = default;

 private:
  struct Present {
    friend bool operator==(const Present&, const Present&) = default;
  };
  CidTable<Present> table_;
};

}  // namespace vorn::harness
