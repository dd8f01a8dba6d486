#pragma once
// Writing the text of a JSON string with the minimal escapes: \" \\ \b \t \n
// \f \r, \u00xx (lower-case hex) for the other bytes below 0x20, every other
// byte as it is. Internal to platform/json.
//
// Texts are written a block at a time where the processor allows: 32 bytes
// on x86-64 processors with AVX2 (chosen when the program runs), 16 with
// SSE2, one byte at a time elsewhere. A block is stored whole; for each byte
// in it that needs an escape, the escape is written over the block and the
// block's bytes after it are stored again after the escape, so that the
// scan never restarts from an escape. All ways write the same bytes.

#include <cstddef>

namespace vorn::json::detail {

// Each writes the text [from, from + size) with its escapes at `to`, which
// has room for six bytes per byte of the text and 32 more, and returns the
// end of what it wrote. They read no byte past the text.
char* escape_text(char* to, const char* from, std::size_t size) noexcept;  // the widest way this processor runs

char* escape_text_bytewise(char* to, const char* from, std::size_t size) noexcept;
#if defined(__SSE2__)
char* escape_text_16(char* to, const char* from, std::size_t size) noexcept;
#endif
// Whether this processor runs escape_text_32.
bool has_escape_text_32() noexcept;
char* escape_text_32(char* to, const char* from, std::size_t size) noexcept;

}  // namespace vorn::json::detail
