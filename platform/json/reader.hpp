#pragma once
// Reading JSON text, front to back, as a stream of values. Typed readers
// (record.hpp) and the generic value reader share this one cursor, so a
// failure is reported where reading stopped, whatever is read.
//
// The text holds one value, which whitespace (space, tab, line feed, carriage
// return) may surround. Arrays and objects nest at most 127 deep; the 128th
// fails with "recursion limit exceeded". Integers read as the unsigned kind
// when non-negative and within 64 bits, as the negative kind within the signed
// 64-bit range (except "-0", which is the float -0.0), and as the nearest
// double otherwise, like every literal with a fraction or an exponent.
//
// Positions: line from 1; column = bytes of that line up to and including the
// byte at which the failure was found (for a failure found at the end, the
// bytes of the last line). A failure found at a line feed is placed just after
// it: at column 0 of the next line. The Reader keeps a view of the text: the text must
// outlive it. After a failure the Reader is spent: read nothing more with it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/json/error.hpp"
#include "platform/json/value.hpp"

namespace vorn::json {

namespace detail {
// Storage of a reader's build stack, kept by the thread between reads.
struct StackStorage {
  void* items;
  std::size_t bytes;
};
// The thread's spare storage for build stacks, if any.
StackStorage take_stack_storage() noexcept;
// Keeps `storage` as the thread's spare, or frees it.
void keep_stack_storage(StackStorage storage) noexcept;
}  // namespace detail

class Reader {
 public:
  static constexpr int nesting_limit = 127;

  explicit Reader(std::string_view text) noexcept : text_(text) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // --- The cursor.
  // Skips whitespace; returns the next byte, or -1 at the end of the text.
  int peek_past_whitespace() noexcept {
    // Every byte that may start a value or separate one is above the space.
    if (index_ < text_.size() && static_cast<unsigned char>(text_[index_]) > ' ') {
      return static_cast<unsigned char>(text_[index_]);
    }
    return peek_past_whitespace_slow();
  }
  int peek() const noexcept { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  void advance() noexcept { ++index_; }
  std::size_t offset() const noexcept { return index_; }
  std::string_view text() const noexcept { return text_; }

  // --- Failures.
  // Positioned at the last byte read.
  Error error_here(std::string_view message) const;
  // Positioned at the next byte (at the end of the text when there is none).
  Error error_at_next(std::string_view message) const;
  // A failure built without a position (a record's missing field, a custom
  // check of a value) gets the position of the last byte read.
  Error locate(Error error) const;
  // "invalid type: {found}, expected {expected}" for the value starting at the
  // next byte: a scalar is read to describe it, an array or object is not.
  Error invalid_type_at_next(std::string_view expected);

  // --- Values.
  // Reads any value into a Value; in an object a repeated key keeps its last value.
  std::expected<Value, Error> read_value();
  // Reads any value, checking its syntax and keeping nothing: a value that is
  // well-formed passes, even a number that no double can hold.
  std::expected<void, Error> skip_value();
  // At '-' or a digit: reads a number into a Value of one of the three number kinds.
  std::expected<Value, Error> read_number();
  // At '"': reads a string. The view stays valid until the next read.
  std::expected<std::string_view, Error> read_string();
  // At 'n', 't' or 'f' with the first letter already read: the rest of the word.
  std::expected<void, Error> read_word_rest(std::string_view rest);
  // Only whitespace may follow ("trailing characters").
  std::expected<void, Error> finish();

  // --- Arrays and objects, step by step.
  // Call with the next byte '[' or '{' before consuming it; leave_nesting after
  // the closing bracket.
  std::expected<void, Error> enter_nesting() {
    if (--remaining_depth_ == 0) [[unlikely]] return std::unexpected(nesting_too_deep());
    return {};
  }
  void leave_nesting() noexcept { ++remaining_depth_; }

  // Inside an array whose '[' was consumed: true when another element follows
  // (its separating comma consumed), false at ']' (not consumed).
  std::expected<bool, Error> next_element(bool& first);
  // After the last element: consumes ']'.
  std::expected<void, Error> end_array();
  // Inside an object whose '{' was consumed: true with the key when another
  // member follows (the view lasts until the next read), false at '}' (not consumed).
  std::expected<bool, Error> next_key(bool& first, std::string_view& key);
  // After a key: consumes the ':'.
  std::expected<void, Error> read_colon();
  // After the last member: consumes '}'.
  std::expected<void, Error> end_object();

 private:
  struct Location {
    std::size_t line;
    std::size_t column;
  };
  int peek_past_whitespace_slow() noexcept;
  Error nesting_too_deep() const;
  Location location_of(std::size_t index) const noexcept;
  Error error_at(std::size_t index, std::string_view message) const;

  std::expected<void, Error> check_utf8(std::size_t start);
  std::expected<void, Error> read_escape(std::string& out);
  std::expected<std::uint16_t, Error> read_hex4();
  // Reading a Value, every block from the arena: build_tree reads the whole
  // value at the cursor into `out`, a null value; the others read one string
  // the quick way, or nothing (false, null) when it is not of their kind.
  std::expected<void, Error> build_tree(Value& out);
  bool read_text(const char*& p, const char* end, void* cell);
  bool read_plain_text(const char*& p, const char* end, void* cell);
  const char* scan_string(const char* p, const char* end, std::string_view& out);
  // Doubles the build stack; returns its new start.
  Value* grow_parts();
  // `check_range` false reads a number for its syntax alone: one beyond the
  // range of a double is no failure then (and `out` holds no useful value).
  std::expected<void, Error> build_number(Value& out, bool check_range = true);
  detail::Arena& arena();
  void set_text(void* cell, std::string_view text);

  friend std::expected<Value, Error> parse(std::string_view text);

  std::string_view text_;
  std::size_t index_ = 0;
  // The bytes the arena of a value read expects to hold: known when the
  // value is the whole text.
  std::size_t expected_tree_bytes_ = 0;
  int remaining_depth_ = nesting_limit + 1;
  std::string scratch_;  // unescaped text of the last string read
  // The arena of the value being read; the value takes it over when whole.
  detail::Arena* arena_ = nullptr;
  // The build stack: the parts of the arrays and objects being read (a
  // Value for each element, a Key and a Value for each member), shared by
  // all nesting levels, so that each finished one is moved into one block
  // at its size. What it holds needs no destruction (it is all in the arena),
  // so it grows by reallocating. Its storage is taken from, and handed back
  // to, the thread's spare, so that reading one document after another does
  // not touch fresh memory for it each time.
  detail::StackStorage parts_{nullptr, 0};
};

// Reads a whole text as one JSON value.
std::expected<Value, Error> parse(std::string_view text);

}  // namespace vorn::json
