#pragma once
// The text of a key or string while it is parsed: a view of the source as
// long as the text is the source's bytes unchanged, a decoded copy from the
// first escape or line-break rewrite on. Most keys and strings need no
// decoding, so the read tree can point into the source for them.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/utf8.hpp"

namespace vorn::toml::parse {

class TextOut {
 public:
  explicit TextOut(std::string_view source) : source_(source) {}

  // Source bytes [from, to) taken unchanged.
  void keep(std::size_t from, std::size_t to) {
    if (from == to) return;
    if (!decoded_) {
      if (start_ == end_) {
        start_ = from;
        end_ = to;
        return;
      }
      if (end_ == from) {
        end_ = to;
        return;
      }
      own();
    }
    buffer_.append(source_.substr(from, to - from));
  }
  void push(char c) {
    own();
    buffer_.push_back(c);
  }
  void push_code_point(char32_t code) {
    own();
    text::append_utf8(buffer_, code);
  }

  // Whether the text differs from the source bytes it was read from, so
  // that a view of it must not outlive this object.
  bool decoded() const { return decoded_; }
  std::string_view view() const { return decoded_ ? std::string_view(buffer_) : source_.substr(start_, end_ - start_); }
  std::string take() { return decoded_ ? std::move(buffer_) : std::string(view()); }

 private:
  void own() {
    if (decoded_) return;
    buffer_.assign(source_.substr(start_, end_ - start_));
    decoded_ = true;
  }

  std::string_view source_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool decoded_ = false;
  std::string buffer_;
};

}  // namespace vorn::toml::parse
