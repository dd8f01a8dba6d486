#pragma once
// What the values of one configuration read may take in memory.
//
// A short text can stand for a large value: `{}` in an array of backends
// becomes a whole record of several hundred bytes, `""` a 32-byte string, an
// entry of a map a tree node. A text of such values, millions of them, would
// take a hundred times its size once read. A `ReadBudget` gives the reads of
// its thread an allowance in bytes, scaled to the text they read and to what
// its parsed tree already takes beside them; the container readers charge
// each element they add, and a read that runs past the allowance fails
// (messages::values_too_large) instead of growing on. Without a budget in
// place a read is not bounded.

#include <cstddef>
#include <optional>

#include "platform/toml/read_error.hpp"

namespace vorn::core::config::engine {

class ReadBudget {
 public:
  // What a read of a text of `text_size` bytes, whose parsed tree takes
  // `tree_bytes`, may hold in elements of containers: with the tree, at
  // most kTotalPerTextByte bytes a byte of the text; and at most
  // kValuesPerTextByte (the configuration outlives the tree, and a part of
  // it is copied once more into the process's settings); but always
  // `floor`: kFloorBytes for a configuration (a few thousand entries of
  // every kind, more than any configuration written by hand), and
  // kRecordFloorBytes for a file of one record (a drop-in), of which a
  // directory may hold many.
  static constexpr std::size_t kTotalPerTextByte = 11;
  static constexpr std::size_t kValuesPerTextByte = 5;
  static constexpr std::size_t kFloorBytes = std::size_t{1} << 20;
  static constexpr std::size_t kRecordFloorBytes = std::size_t{64} << 10;
  static std::size_t allowance_for(std::size_t text_size, std::size_t tree_bytes, std::size_t floor = kFloorBytes);

  // Installs the allowance for the reads of this thread until it is
  // destroyed; the budget in place before it (if any) comes back then.
  explicit ReadBudget(std::size_t allowance);
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;
  ~ReadBudget();

  // Takes `bytes` from the budget in place: false once the allowance is
  // spent, true always where none is in place.
  static bool charge(std::size_t bytes);
  // Whether a charge to the budget in place failed.
  static bool spent();
  // The failure of a read past the allowance in place.
  static toml::TomlReadError failure();

  // What is left of the budget in place, and giving back what a read took
  // since then (an untagged choice tries its forms in turn and keeps one).
  static std::optional<std::size_t> left();
  static void restore(std::optional<std::size_t> left);

 private:
  std::size_t allowance_;
  std::size_t left_;
  bool spent_ = false;
  ReadBudget* outer_;
};

}  // namespace vorn::core::config::engine
