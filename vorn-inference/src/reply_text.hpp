#pragma once
// A text of a reply assembled piece by piece as the body arrives (content,
// reasoning, a tool call's name or arguments), held so that growing it never
// moves what it holds at a size that matters:
// - while it fits in one segment it is one string that doubles whenever it
//   must grow (a few small copies);
// - past that, the text goes on in segments of their own, each a little over
//   32 MiB: more than glibc's malloc ever serves from its heap, so each is
//   mapped apart and given back to the system as soon as it is freed;
// - joined() makes it one string once, freeing each segment as soon as it is
//   copied.
// A text of n bytes so takes about n plus a segment at any moment, where one
// string that doubles takes up to 2n while it moves to a larger block.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::inference {

class ReplyText {
 public:
  static constexpr std::size_t kSegmentBytes = std::size_t{32} << 20;

  // `segment_bytes`: the size of one segment (tests choose small ones).
  explicit ReplyText(std::size_t segment_bytes = kSegmentBytes) : segment_bytes_(segment_bytes) {}

  void append(std::string_view piece);
  std::size_t size() const noexcept;
  // The whole text as one string: what is done to it is done to the text,
  // and later pieces are appended to it.
  std::string& joined();

 private:
  std::size_t segment_bytes_;
  std::string head_;                 // the text up to the first segment, or all of it once joined
  std::vector<std::string> segments_;  // each holding segment_bytes_ when full
};

}  // namespace vorn::inference
