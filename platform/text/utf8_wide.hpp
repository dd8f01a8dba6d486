#pragma once
// The two ways validate_utf8 checks text, internal to platform/text and its
// tests: one sequence at a time, which also finds where a text breaks, and
// 32 bytes at a time on x86-64 processors with AVX2 (chosen when the program
// runs), which only tells whether a text is valid. validate_utf8 runs the
// wide check over text past its ASCII start and the bytewise one only when
// that check fails or cannot run, so both must agree on every text.

#include <expected>
#include <string_view>

#include "platform/text/utf8.hpp"

namespace vorn::text::detail {

std::expected<std::string_view, Utf8Error> validate_utf8_bytewise(std::string_view bytes);

// Whether this processor runs the wide check.
bool has_wide_utf8_check() noexcept;

// Whether `bytes` is valid UTF-8; call only where has_wide_utf8_check().
bool is_valid_utf8_wide(std::string_view bytes) noexcept;

}  // namespace vorn::text::detail
