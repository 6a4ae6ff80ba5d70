/*
 * Turns clock readings, milliseconds and second/nanosecond pairs into a UTC DateTime, and that
 * back into milliseconds or RFC 3339 text. Both conversions from plain numbers end in from_parts,
 * which holds the range check. now and from_millis round the seconds down so that the nanoseconds
 * stay non-negative, and to_millis and to_rfc3339 rely on that.
 */
#include "drusk_lib/commit/time.h"

#include <cstdlib>

#include <date/date.h>
#include <fmt/format.h>

namespace drusk {

namespace {

using std::chrono::sys_seconds;

constexpr date::year kMinYear{-32767};
constexpr date::year kMaxYear{32767};

std::int64_t min_seconds() {
  return sys_seconds(date::sys_days(kMinYear / date::January / 1)).time_since_epoch().count();
}

std::int64_t max_seconds() {
  // 86399 moves from midnight to 23:59:59, so the whole last day is in range.
  return sys_seconds(date::sys_days(kMaxYear / date::December / 31)).time_since_epoch().count() + 86399;
}

// Years outside 0 to 9999 carry a sign: -5 gives "-0005" and 12024 gives "+12024".
std::string year_text(int year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format("{}{:04}", year < 0 ? '-' : '+', std::abs(year));
}

}  // namespace

DateTime DateTime::now() {
  const auto ns = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  return DateTime{secs, static_cast<std::uint32_t>((ns - secs).count())};
}

std::optional<DateTime> DateTime::from_parts(std::int64_t secs, std::uint32_t nanos) {
  if (nanos > 999'999'999 || secs < min_seconds() || secs > max_seconds()) return std::nullopt;
  return DateTime{sys_seconds(std::chrono::seconds(secs)), nanos};
}

std::optional<DateTime> DateTime::from_millis(std::int64_t millis) {
  // Division truncates towards zero: -1 gives secs 0 and rest -1, corrected below to -1 and 999,
  // thus 999,000,000 nanoseconds.
  std::int64_t secs = millis / 1000;
  std::int64_t rest = millis % 1000;
  if (rest < 0) {  // round towards minus infinity, keep the remainder non-negative
    secs -= 1;
    rest += 1000;
  }
  return from_parts(secs, static_cast<std::uint32_t>(rest) * 1'000'000u);
}

std::int64_t DateTime::to_millis() const { return unix_seconds() * 1000 + nanos / 1'000'000; }

std::string DateTime::to_rfc3339() const {
  const auto day = std::chrono::floor<date::days>(seconds);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> tod{seconds - sys_seconds(day)};
  std::string text = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(int(ymd.year())), unsigned(ymd.month()),
                                 unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  // Tested from coarse to fine, so the shortest exact form wins: 5,000,000 gives ".005".
  if (nanos == 0) {
  } else if (nanos % 1'000'000 == 0) {
    text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1000 == 0) {
    text += fmt::format(".{:06}", nanos / 1000);
  } else {
    text += fmt::format(".{:09}", nanos);
  }
  return text + "Z";
}

}  // namespace drusk
