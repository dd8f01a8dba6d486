#include "vorn-inference/src/reply_text.hpp"

#include <algorithm>

namespace vorn::inference {

void ReplyText::append(std::string_view piece) {
  if (const std::size_t needed = head_.size() + piece.size(); segments_.empty() && needed > head_.capacity()) {
    // The first string doubles while it stays within a segment; the library
    // never grows a string by less, so it is not grown by what is left to
    // a segment's size either.
    const std::size_t grown = std::max(needed, 2 * head_.capacity());
    if (grown <= segment_bytes_) head_.reserve(grown);
  }
  while (!piece.empty()) {
    std::string& tail = segments_.empty() ? head_ : segments_.back();
    const std::size_t fits = std::min(piece.size(), tail.capacity() - tail.size());
    if (fits == 0) {
      std::string segment;
      segment.reserve(segment_bytes_);
      segments_.push_back(std::move(segment));
      continue;
    }
    tail.append(piece.substr(0, fits));
    piece.remove_prefix(fits);
  }
}

std::size_t ReplyText::size() const noexcept {
  std::size_t size = head_.size();
  for (const std::string& segment : segments_) size += segment.size();
  return size;
}

std::string& ReplyText::joined() {
  if (segments_.empty()) return head_;
  std::string whole;
  whole.reserve(size());  // the one step that may fail, before anything changes
  // Swapping with an empty string frees a block; assigning one may keep it.
  whole.append(head_);
  std::string().swap(head_);
  for (std::string& segment : segments_) {
    whole.append(segment);
    std::string().swap(segment);
  }
  segments_.clear();
  head_.swap(whole);
  return head_;
}

}  // namespace vorn::inference
