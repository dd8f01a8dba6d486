#pragma once
// The bytes that the editor's keys, values and decorations view: for a parsed
// document, a copy of its text and the texts whose escapes had to be decoded;
// for a key or string made by code, that one text.
//
// Every object that views a store holds a `StoreRef` to it, so an entry taken
// out of a document, or a copy of one, stays valid after the document is
// gone. Parsed objects thus cost no copy of their texts, only a view.
// References are counted atomically: copies of one document may live on
// different threads.

#include <atomic>
#include <cstddef>
#include <forward_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/toml/span.hpp"

namespace vorn::toml::edit::detail {

class StoreRef;

class TextStore {
 public:
  // A new store holding `text`, with one reference: the one returned.
  static StoreRef hold(std::string text);

  std::string_view text() const { return text_; }
  // The bytes of `span` in the text.
  std::string_view at(Span span) const { return std::string_view(text_).substr(span.start, span.end - span.start); }
  // Keeps a decoded text as long as the store lives; returns a view of it.
  std::string_view keep(std::string decoded) { return decoded_.emplace_front(std::move(decoded)); }
  // Keeps texts decoded apart; views of them stay valid (nodes move whole).
  void adopt(std::forward_list<std::string>& decoded) { decoded_.splice_after(decoded_.before_begin(), decoded); }

 private:
  friend class StoreRef;
  explicit TextStore(std::string text) : text_(std::move(text)) {}

  std::atomic<std::size_t> references_{1};
  std::string text_;
  std::forward_list<std::string> decoded_;  // nodes never move
};

class StoreRef {
 public:
  StoreRef() = default;
  StoreRef(const StoreRef& other) noexcept : store_(other.store_) {
    if (store_ != nullptr) store_->references_.fetch_add(1, std::memory_order_relaxed);
  }
  StoreRef(StoreRef&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
  StoreRef& operator=(StoreRef other) noexcept {
    std::swap(store_, other.store_);
    return *this;
  }
  ~StoreRef() {
    if (store_ != nullptr && store_->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete store_;
  }

  TextStore* get() const { return store_; }
  TextStore* operator->() const { return store_; }

 private:
  friend class TextStore;
  explicit StoreRef(TextStore* adopted) : store_(adopted) {}

  TextStore* store_ = nullptr;
};

inline StoreRef TextStore::hold(std::string text) { return StoreRef(new TextStore(std::move(text))); }

}  // namespace vorn::toml::edit::detail
