#pragma once
// How much of a model server's reply the exchanges hold at once. The HTTP
// client caps a whole body; within that cap a reply keeps the text being
// assembled and the record being read, never the whole body:
// - a record read into a JSON value (one stream line, a plain JSON body) and
//   an error body kept for its message hold at most kMaxRecordBytes (8 MiB),
//   since a JSON value may take up to about 20 times the room of its text
//   while it is read;
// - assembled text (content, reasoning, tool-call fragments) grows by
//   doubling while small, then reserves at once the most that the rest of the
//   body could add, so a long text is not copied again as it nears the cap.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vorn-core/src/error_chain.hpp"

namespace vorn::inference {

// What an exchange feeds a successful (2xx) reply body to, piece by piece as
// it arrives; finish() judges the body read so far once it ended or broke off.
class ReplyReader {
 public:
  virtual void feed(std::string_view bytes) = 0;
  virtual std::expected<void, core::ErrorChain> finish() = 0;

 protected:
  ~ReplyReader() = default;
};

inline constexpr std::size_t kMaxRecordBytes = std::size_t{8} << 20;

// Appends `piece` to `text`; `room` is how many more bytes the body may still
// bring (0 when unknown).
inline void append_bounded(std::string& text, std::string_view piece, std::uint64_t room) {
  const std::size_t needed = text.size() + piece.size();
  if (needed > text.capacity() && needed > kMaxRecordBytes) {
    text.reserve(std::max<std::uint64_t>(needed + room, 2 * std::uint64_t{text.capacity()}));
  }
  text.append(piece);
}

// A finished text without the room append_bounded reserved past it, so that a
// reply kept by the caller holds its size and not the body's remaining cap.
inline std::string released_room(std::string text) {
  if (text.capacity() > kMaxRecordBytes) text.shrink_to_fit();
  return text;
}

}  // namespace vorn::inference
