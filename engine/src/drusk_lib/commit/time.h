// The UTC date-time of a commit: whole seconds since the Unix epoch plus a
// nanosecond part, so that any year from -32767 to 32767 fits (a plain
// nanosecond count would stop at the year 2262).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace drusk {

struct DateTime {
  std::chrono::sys_seconds seconds{};  // rounded towards the past
  std::uint32_t nanos = 0;             // 0 to 999,999,999 after `seconds`

  auto operator<=>(const DateTime&) const = default;

  // The current time of the system clock, with nanoseconds.
  static DateTime now();
  // From milliseconds since the epoch; none when the date is outside the years -32767..32767.
  static std::optional<DateTime> from_millis(std::int64_t millis);
  // From whole seconds and nanoseconds; none when out of range (as from_millis) or nanos > 999,999,999.
  static std::optional<DateTime> from_parts(std::int64_t seconds, std::uint32_t nanos);

  // Milliseconds since the epoch; sub-millisecond parts are dropped (towards the past).
  std::int64_t to_millis() const;
  // Whole seconds since the epoch.
  std::int64_t unix_seconds() const { return seconds.time_since_epoch().count(); }
  // RFC 3339 in UTC: 2024-05-06T07:08:09Z, with .mmm / .uuuuuu / .nnnnnnnnn only when needed.
  std::string to_rfc3339() const;
};

}  // namespace drusk
