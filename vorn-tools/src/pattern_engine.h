#pragma once
// The C interface of the pattern engine (pattern-engine/src/lib.rs), the
// `regex` crate with its default options and limits. Texts handed to the
// matching calls must be valid UTF-8; positions are byte offsets.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornPattern VornPattern;

// Compiles `pattern`. On failure returns NULL and sets `*error` to the
// engine's description (`*error_len` bytes, not terminated), to be released
// with vorn_pattern_error_free.
VornPattern* vorn_pattern_compile(const uint8_t* pattern, size_t len, uint8_t** error, size_t* error_len);
void vorn_pattern_error_free(uint8_t* error, size_t len);

// A copy sharing the compiled programs, with its own matching caches: one per
// thread keeps threads from contending. NULL when the engine failed.
VornPattern* vorn_pattern_clone(const VornPattern* pattern);
void vorn_pattern_free(VornPattern* pattern);

// 1 when the pattern matches anywhere in `line` (the whole text tested), 0
// when not, -1 when the engine failed.
int32_t vorn_pattern_matches_line(const VornPattern* pattern, const uint8_t* line, size_t len);

// The number of capture groups (the whole match not counted).
size_t vorn_pattern_group_count(const VornPattern* pattern);

// The spans of capture groups 1 to `groups` of the first match in `text`,
// as start and end offsets into `spans` (SIZE_MAX for a group that took no
// part): 1 when the pattern matches, 0 when not, -1 when the engine failed.
int32_t vorn_pattern_captures(const VornPattern* pattern, const uint8_t* text, size_t len, size_t* spans,
                              size_t groups);

// False when no line can match (the pattern needs a line feed).
bool vorn_pattern_may_match_a_line(const VornPattern* pattern);

// In a text of lines, a position at or after `start` (a line start) inside
// the first line that may match (at or before the line feed ending it). Such
// a line is then tested with vorn_pattern_matches_line; every matching line is
// found this way. SIZE_MAX when no line after `start` can match; `start`
// itself when the engine cannot tell (the caller then tests that line).
size_t vorn_pattern_scan(const VornPattern* pattern, const uint8_t* text, size_t len, size_t start);

// The longest literal every matching line contains (empty when none is
// known); when `*ignores_ascii_case`, its ASCII letters are in lower case and
// match either case. The bytes live as long as the pattern.
void vorn_pattern_literal(const VornPattern* pattern, const uint8_t** literal, size_t* len, bool* ignores_ascii_case);

// The first occurrence at or after `start` of a literal that is matched
// exactly (not ignoring case), or SIZE_MAX. Any bytes may be searched.
size_t vorn_pattern_find_literal(const VornPattern* pattern, const uint8_t* text, size_t len, size_t start);

#ifdef __cplusplus
}
#endif
