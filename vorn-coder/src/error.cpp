/*
 * Builds CoderError values and their messages: factories for kinds with extra fields (size and
 * cap, a capability name, an error number) set those fields after the private constructor, and
 * display formats each kind from its own fields.
 */
#include "vorn-coder/src/error.hpp"

#include <fmt/format.h>

#include "platform/text/os_error.hpp"

namespace vorn::coder {

CoderError CoderError::prompt_too_large(std::uint64_t size, std::uint64_t cap) {
  CoderError error(Kind::prompt_too_large, {});
  error.size_ = size;
  error.cap_ = cap;
  return error;
}

// capability_ is a string_view, so the characters it refers to must outlive this error.
CoderError CoderError::capability_denied(std::string_view capability, std::string text) {
  CoderError error(Kind::capability_denied, std::move(text));
  error.capability_ = capability;
  return error;
}

CoderError CoderError::io(int error_number) {
  CoderError error(Kind::io, {});
  error.error_number_ = error_number;
  return error;
}

// Four kinds share the "file write failed:" prefix, so only kind() tells them apart; the final
// return is reached only for a value outside the enumerators.
std::string CoderError::display() const {
  switch (kind_) {
    case Kind::workspace: return fmt::format("workspace error: {}", text_);
    case Kind::prompt_too_large: return fmt::format("prompt too large: {} chars > cap {}", size_, cap_);
    case Kind::emission_malformed: return fmt::format("emission malformed: {}", text_);
    case Kind::file_write: return fmt::format("file write failed: {}", text_);
    case Kind::empty_emission: return fmt::format("file write failed: empty emission for '{}'", text_);
    case Kind::diff_not_whole_file:
      return fmt::format("file write failed: emission for '{}' looks like a diff, not a whole file", text_);
    case Kind::leaked_file_marker:
      return fmt::format("file write failed: emission for '{}' still begins with a leaked FILE: marker", text_);
    case Kind::inference: return fmt::format("inference: {}", text_);
    case Kind::capability_denied: return fmt::format("capability denied: {} does not permit '{}'", capability_, text_);
    case Kind::io: return fmt::format("io: {}", text::os_error_text(error_number_));
  }
  return {};
}

}  // namespace vorn::coder
