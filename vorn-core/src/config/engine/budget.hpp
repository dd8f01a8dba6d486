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
//
// Reads whose values are all kept together, such as the layers and the
// drop-in files of one resolve, share one bound through a `ReadShare`: their
// texts add up, and so do the values they keep. Each file under a floor of
// its own would let a directory of many small files multiply the floor.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/toml/read_error.hpp"

namespace vorn::core::config::engine {

// The reads of this thread, while it lives, count as one: the allowance of
// each is what its text and those of the reads kept before allow, less what
// these kept. A read that fails counts neither its text nor its values,
// which are gone with it. A share made while another is in place leaves the
// reads to that one.
class ReadShare {
 public:
  ReadShare();
  ReadShare(const ReadShare&) = delete;
  ReadShare& operator=(const ReadShare&) = delete;
  ~ReadShare();

 private:
  friend class ReadBudget;

  std::size_t text_bytes_ = 0;
  std::size_t kept_ = 0;
  // The text counted last: several records read from one document count
  // its text once. A weak reference keeps the text's control block, so
  // that no other text can be taken for it, but not the text.
  std::weak_ptr<const std::string> last_text_;
  bool installed_ = false;
};

class ReadBudget {
 public:
  // What reads of texts of `text_size` bytes in all, whose parsed tree
  // takes `tree_bytes`, may hold in elements of containers. The peak of
  // such a read is its tree and its values, and after it, the tree gone,
  // the values and a copy of a part of them (the process's settings). A
  // read is to stay within the greater of 64 MiB and twelve times its text,
  // with some room under either for what the charges leave out (the
  // allocator's headers, the call's own needs). So the values take, with
  // the tree, at most kTotalPerTextByte bytes a byte of the text, and alone
  // at most kValuesPerTextByte; but whatever the text, up to kFloorBytes
  // with the tree and half of it alone: a configuration of some fifty
  // thousand records that take their defaults loads, however short its
  // text. A tree that leaves no room (an array of millions of numbers that
  // no record reads) still leaves kLeastBytes, a few thousand entries of
  // every kind, more than any configuration written by hand holds.
  static constexpr std::size_t kTotalPerTextByte = 11;
  static constexpr std::size_t kValuesPerTextByte = 5;
  static constexpr std::size_t kFloorBytes = std::size_t{60} << 20;
  static constexpr std::size_t kLeastBytes = std::size_t{1} << 20;
  static std::size_t allowance_for(std::size_t text_size, std::size_t tree_bytes);

  // Installs, for the reads of this thread until it is destroyed, the
  // allowance of a read of a text of `text_size` bytes whose tree takes
  // `tree_bytes`; under a share, counted with the share's texts and less
  // what its reads kept. `text`, if given, is the text itself, which a share
  // counts once however many kept reads it serves. The budget in place
  // before it (if any) comes back at its end.
  ReadBudget(std::size_t text_size, std::size_t tree_bytes, const std::shared_ptr<const std::string>& text = {});
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;
  ~ReadBudget();

  // The values read stay: what they took, and their text, count in the
  // share in place at the budget's making (once, however often kept).
  void keep();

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
  // What the reads together may hold (the message of a failure), and what
  // is left of it to this one.
  std::size_t limit_;
  std::size_t allowance_;
  std::size_t left_;
  bool spent_ = false;
  bool kept_ = false;
  ReadShare* share_;
  // Under a share: what of the text the share does not count yet, and the
  // text itself, if given.
  std::size_t new_text_bytes_ = 0;
  std::shared_ptr<const std::string> text_;
  ReadBudget* outer_;
};

}  // namespace vorn::core::config::engine
