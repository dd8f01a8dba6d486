#pragma once
// The error value of the coder operations: ten variants, each with its fixed
// display text. Only Workspace and Io are produced by the operations here;
// the others belong to the worker's wider vocabulary.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::coder {

class CoderError {
 public:
  enum class Kind {
    workspace,           // "workspace error: {}"
    prompt_too_large,    // "prompt too large: {} chars > cap {}"
    emission_malformed,  // "emission malformed: {}"
    file_write,          // "file write failed: {}"
    empty_emission,      // "file write failed: empty emission for '{}'"
    diff_not_whole_file, // "file write failed: emission for '{}' looks like a diff, not a whole file"
    leaked_file_marker,  // "file write failed: emission for '{}' still begins with a leaked FILE: marker"
    inference,           // "inference: {}"
    capability_denied,   // "capability denied: {} does not permit '{}'"
    io,                  // "io: {}" with the system's error text
  };

  static CoderError workspace(std::string text) { return CoderError(Kind::workspace, std::move(text)); }
  static CoderError prompt_too_large(std::uint64_t size, std::uint64_t cap);
  static CoderError emission_malformed(std::string text) { return CoderError(Kind::emission_malformed, std::move(text)); }
  static CoderError file_write(std::string text) { return CoderError(Kind::file_write, std::move(text)); }
  static CoderError empty_emission(std::string path) { return CoderError(Kind::empty_emission, std::move(path)); }
  static CoderError diff_not_whole_file(std::string path) { return CoderError(Kind::diff_not_whole_file, std::move(path)); }
  static CoderError leaked_file_marker(std::string path) { return CoderError(Kind::leaked_file_marker, std::move(path)); }
  static CoderError inference(std::string text) { return CoderError(Kind::inference, std::move(text)); }
  // `capability` is a fixed name of the worker's, not caller text.
  static CoderError capability_denied(std::string_view capability, std::string text);
  static CoderError io(int error_number);

  Kind kind() const noexcept { return kind_; }
  std::string display() const;

 private:
  CoderError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;              // the payload's text (a path for the file-write variants)
  std::string_view capability_;   // capability_denied
  std::uint64_t size_ = 0;        // prompt_too_large
  std::uint64_t cap_ = 0;         // prompt_too_large
  int error_number_ = 0;          // io
};

}  // namespace vorn::coder
