#pragma once
// TOML date-times: offset date-time, local date-time, local date, local time.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::toml {

struct Date {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

struct Time {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;  // fraction digits past the ninth are dropped
  friend bool operator==(const Time&, const Time&) = default;
};

// "Z" (also written "z") differs from "+00:00".
struct Offset {
  bool utc = false;
  std::int16_t minutes = 0;  // east of UTC, when not `utc`
  friend bool operator==(const Offset&, const Offset&) = default;
};

// A date, a time, or both; an offset only with both.
struct Datetime {
  std::optional<Date> date;
  std::optional<Time> time;
  std::optional<Offset> offset;
  friend bool operator==(const Datetime&, const Datetime&) = default;
};

// Why a date-time text did not parse: "invalid {what}", with ", expected
// {expected}" when known, or "invalid datetime".
struct DatetimeParseError {
  std::optional<std::string_view> what;
  std::optional<std::string_view> expected;
  std::string display() const;
};

// Parses the whole text as one TOML date-time (seconds optional, "T", "t" or a
// blank between date and time).
std::expected<Datetime, DatetimeParseError> parse_datetime(std::string_view text);

// The canonical TOML text: "1979-05-27T07:32:00Z", "07:32:00.5", "1979-05-27",
// offsets as "+HH:MM"; seconds always written, fraction digits without
// trailing zeros.
std::string to_string(const Datetime& value);

}  // namespace vorn::toml
