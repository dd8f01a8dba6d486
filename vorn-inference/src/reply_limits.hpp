#pragma once
// How much of a model server's reply the exchanges hold at once. The HTTP
// client caps a whole body; within that cap a reply keeps the text being
// assembled and the record being read, never the whole body:
// - a record read into a JSON value (one stream line, a plain JSON body) and
//   an error body kept for its message hold at most kMaxRecordBytes (8 MiB),
//   since a JSON value may take up to about 20 times the room of its text
//   while it is read;
// - assembled text (content, reasoning, tool-call fragments) asks for room as
//   it grows and is not moved while it is long (reply_text.hpp): a long reply
//   fits where its text does, whatever room the body's cap still leaves.

#include <cstddef>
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

// A finished text in storage of at most twice its size. An assembled text
// already is, and stays where it is, without a copy; one that the reasoning
// was taken out of may not be, and moves into storage of its own size, so
// that a reply kept by the caller does not hold what it no longer shows.
inline std::string released_room(std::string text) {
  if (text.capacity() / 2 > text.size()) text.shrink_to_fit();
  return text;
}

}  // namespace vorn::inference
