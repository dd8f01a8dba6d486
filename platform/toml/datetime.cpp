/*
 * Parses TOML date-time text with a forward-only Cursor and writes a Datetime back in canonical
 * form. parse_datetime uses the fifth byte to choose between a date-first parse and a time-only
 * one, then runs parse_date, parse_time and parse_offset in that order on one shared cursor. Each
 * of these consumes its part and, on failure, returns a DatetimeParseError that names the part and
 * what was wanted. Field ranges are checked only after all of a part's digits are read. to_string
 * writes only the parts that are present, always with seconds and with trailing zeros cut from the
 * fraction.
 */
#include "platform/toml/datetime.hpp"

#include <fmt/format.h>

#include "platform/text/ascii.hpp"

namespace vorn::toml {
namespace {

// Reads left to right; every method but take_any checks bounds, so each take_any call follows a
// peek_digit or at_end check.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool peek_digit(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() && text::is_ascii_digit(text_[pos_ + ahead]); }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  char take_any() { return text_[pos_++]; }
  // Exactly `count` digits as a number.
  std::optional<unsigned> digits(std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!peek_digit()) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text_[pos_++] - '0');
    }
    return value;
  }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// 1900 divides by 100 but not by 400, so it is not a leap year; 2000 is.
bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // month must already lie in 1..12; parse_date checks that before calling here.
  return days[month - 1];
}

std::unexpected<DatetimeParseError> fail(std::string_view what, std::optional<std::string_view> expected = {}) {
  return std::unexpected(DatetimeParseError{what, expected});
}

std::expected<Date, DatetimeParseError> parse_date(Cursor& in) {
  const auto year = in.digits(4);
  if (!year || !in.take('-')) return fail("date", "`YYYY-MM-DD`");
  const auto month = in.digits(2);
  if (!month || !in.take('-')) return fail("date", "`YYYY-MM-DD`");
  const auto day = in.digits(2);
  if (!day) return fail("date", "`YYYY-MM-DD`");
  // Shape is checked before ranges, so "2024-13-01" fails as a month, while "2024-1-01" fails as a
  // date.
  if (*month < 1 || *month > 12) return fail("month", "a month from 01 to 12");
  // The limit depends on year and month: 2023-02-29 fails and 2024-02-29 passes.
  if (*day < 1 || *day > days_in_month(*year, *month)) return fail("day", "a day of the month");
  return Date{static_cast<std::uint16_t>(*year), static_cast<std::uint8_t>(*month), static_cast<std::uint8_t>(*day)};
}

std::expected<Time, DatetimeParseError> parse_time(Cursor& in) {
  const auto hour = in.digits(2);
  if (!hour || !in.take(':')) return fail("time", "`HH:MM`");
  const auto minute = in.digits(2);
  if (!minute) return fail("time", "`HH:MM`");
  unsigned second = 0;
  std::uint32_t nanosecond = 0;
  if (in.take(':')) {
    const auto s = in.digits(2);
    if (!s) return fail("time", "two digits of seconds");
    second = *s;
    if (in.take('.')) {
      if (!in.peek_digit()) return fail("time", "digits after `.`");
      // Each digit is worth a tenth of the one before, starting at 10^8 ns, so ".5" gives
      // 500000000; after nine digits scale is 0 and further digits add nothing.
      std::uint32_t scale = 100'000'000;
      while (in.peek_digit()) {
        const unsigned digit = static_cast<unsigned>(in.take_any() - '0');
        nanosecond += digit * scale;
        scale /= 10;
      }
    }
  }
  // A shape error anywhere in the time wins over a range error, because ranges are tested only
  // here.
  if (*hour > 23) return fail("hour", "an hour from 00 to 23");
  if (*minute > 59) return fail("minute", "a minute from 00 to 59");
  // 60 is a leap second.
  if (second > 60) return fail("second", "a second from 00 to 60");
  return Time{static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute), static_cast<std::uint8_t>(second),
              nanosecond};
}

std::expected<Offset, DatetimeParseError> parse_offset(Cursor& in) {
  // Z sets utc with zero minutes, which keeps it unequal to "+00:00" (utc false, 0).
  if (in.take('Z') || in.take('z')) return Offset{true, 0};
  int sign = 0;
  if (in.take('+')) sign = 1;
  else if (in.take('-')) sign = -1;
  else return fail("offset", "`Z`, `+HH:MM` or `-HH:MM`");
  const auto hours = in.digits(2);
  if (!hours || !in.take(':')) return fail("offset", "`+HH:MM` or `-HH:MM`");
  const auto minutes = in.digits(2);
  if (!minutes) return fail("offset", "`+HH:MM` or `-HH:MM`");
  if (*hours > 23 || *minutes > 59) return fail("offset", "hours from 00 to 23 and minutes from 00 to 59");
  // Stored as signed minutes east: "-05:30" gives -(5*60+30) = -330.
  return Offset{false, static_cast<std::int16_t>(sign * static_cast<int>(*hours * 60 + *minutes))};
}

}  // namespace

std::string DatetimeParseError::display() const {
  if (what && expected) return fmt::format("invalid {}, expected {}", *what, *expected);
  if (what) return fmt::format("invalid {}", *what);
  if (expected) return fmt::format("invalid datetime, expected {}", *expected);
  return "invalid datetime";
}

std::expected<Datetime, DatetimeParseError> parse_datetime(std::string_view text) {
  Cursor in(text);
  Datetime out;
  // A date starts with four digits and a dash, a time with two digits and a colon.
  const bool has_date = text.size() >= 5 && text[4] == '-';
  if (has_date) {
    auto date = parse_date(in);
    if (!date) return std::unexpected(date.error());
    out.date = *date;
    // A date with nothing after it is a complete local date.
    if (in.at_end()) return out;
    // Any single character is consumed here, so the time parse starts right after it even when the
    // delimiter fails.
    const char delimiter = in.take_any();
    if (delimiter != 'T' && delimiter != 't' && delimiter != ' ') return fail("datetime", "`T` between date and time");
  }
  auto time = parse_time(in);
  if (!time) return std::unexpected(time.error());
  out.time = *time;
  // An offset is read only after a date and a time; "07:32:00Z" leaves the Z unread and fails
  // below.
  if (has_date && !in.at_end()) {
    auto offset = parse_offset(in);
    if (!offset) return std::unexpected(offset.error());
    out.offset = *offset;
  }
  // Any leftover byte, such as a trailing blank, fails as an invalid datetime with no expected
  // text.
  if (!in.at_end()) return fail("datetime");
  return out;
}

std::string to_string(const Datetime& value) {
  std::string out;
  auto it = std::back_inserter(out);
  if (value.date) fmt::format_to(it, "{:04}-{:02}-{:02}", value.date->year, value.date->month, value.date->day);
  if (value.date && value.time) out.push_back('T');
  if (value.time) {
    fmt::format_to(it, "{:02}:{:02}:{:02}", value.time->hour, value.time->minute, value.time->second);
    if (value.time->nanosecond != 0) {
      std::string fraction = fmt::format("{:09}", value.time->nanosecond);
      // nanosecond is nonzero, so a digit survives: 500000000 becomes "5", and 000000120 becomes
      // "00000012".
      fraction.erase(fraction.find_last_not_of('0') + 1);
      out += '.' + fraction;
    }
  }
  if (value.offset) {
    if (value.offset->utc) {
      out.push_back('Z');
    } else {
      const int minutes = value.offset->minutes;
      // -330 has magnitude 330, written as "-05:30" from 330/60 = 5 and 330%60 = 30.
      const int magnitude = minutes < 0 ? -minutes : minutes;
      fmt::format_to(it, "{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
  }
  return out;
}

}  // namespace vorn::toml
