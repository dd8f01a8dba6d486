#pragma once
// A map from CID to value for the memory store, which only ever grows.
// Entries sit in one vector in insertion order; an open-addressed index of
// words (the top half of the entry's hash beside its position) finds them.
// A lookup reads one index word and, when its hash half matches, the entry:
// about two cache misses in a table far larger than the cache, where a
// node-based hash map walks a bucket list of separately allocated nodes and
// allocates one node per insert. Values are moved when the vector grows, so a
// value's own heap buffer (the bytes of a vector or string) stays where it is.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "agent-frame/src/cid.hpp"

namespace vorn::harness {

template <class Value>
class CidTable {
 public:
  // The value stored under `cid`, or null.
  Value* find(const frame::Cid& cid) { return const_cast<Value*>(std::as_const(*this).find(cid)); }
  const Value* find(const frame::Cid& cid) const {
    if (entries_.empty()) return nullptr;
    const std::uint64_t hash = frame::CidHash{}(cid);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const std::uint64_t word = index_[at];
      if (word == 0) return nullptr;
      if ((word >> 32) == (hash >> 32)) {
        const Entry& entry = entries_[(word & 0xffffffffu) - 1];
        if (entry.cid == cid) return &entry.value;
      }
    }
  }

  // Inserts a value built from `args` unless `cid` is present; gives the
  // stored value and whether it was inserted. When present, `args` are left
  // untouched, so the caller can still compare them with what is stored.
  template <class... Args>
  std::pair<Value*, bool> try_emplace(const frame::Cid& cid, Args&&... args) {
    if ((entries_.size() + 1) * 2 > index_.size()) grow();
    const std::uint64_t hash = frame::CidHash{}(cid);
    std::size_t at = hash & mask_;
    for (;; at = (at + 1) & mask_) {
      const std::uint64_t word = index_[at];
      if (word == 0) break;
      if ((word >> 32) == (hash >> 32)) {
        Entry& entry = entries_[(word & 0xffffffffu) - 1];
        if (entry.cid == cid) return {&entry.value, false};
      }
    }
    entries_.push_back(Entry{cid, hash, Value(std::forward<Args>(args)...)});
    index_[at] = place(hash, entries_.size() - 1);
    return {&entries_.back().value, true};
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    frame::Cid cid;
    std::uint64_t hash;
    Value value;
  };

  // Position + 1, so that 0 marks an empty word.
  static std::uint64_t place(std::uint64_t hash, std::size_t position) {
    return (hash >> 32 << 32) | static_cast<std::uint64_t>(position + 1);
  }

  // Doubles the index (keeping it at most half full) and places every entry again.
  void grow() {
    const std::size_t size = index_.empty() ? 64 : index_.size() * 2;
    index_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t position = 0; position < entries_.size(); ++position) {
      std::size_t at = entries_[position].hash & mask_;
      while (index_[at] != 0) at = (at + 1) & mask_;
      index_[at] = place(entries_[position].hash, position);
    }
  }

  std::vector<Entry> entries_;
  std::vector<std::uint64_t> index_;
  std::size_t mask_ = 0;
};

}  // namespace vorn::harness
