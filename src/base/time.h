#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvane::base {

// An instant with the zone offset it was taken in. The zero value (year 1, January 1,
// 00:00:00 UTC) means unset. Seconds are counted from the Unix epoch, so year 1 fits.
class Time {
 public:
  Time() = default;
  // sec: seconds since the Unix epoch; nsec in [0, 1e9); offset: seconds east of UTC.
  Time(std::int64_t sec, std::int32_t nsec, std::int32_t offset_sec)
      : sec_(sec), nsec_(nsec), offset_(offset_sec) {}

  static Time Now();     // system clock, local zone
  static Time NowUtc();  // system clock, UTC
  // From a civil date and time in the given offset.
  static Time FromCivil(int year, int month, int day, int hour, int min, int sec, int nsec = 0,
                        int offset_sec = 0);

  bool IsZero() const;
  std::int64_t unix_seconds() const { return sec_; }
  std::int32_t nanos() const { return nsec_; }
  std::int32_t offset_seconds() const { return offset_; }
  // The same instant in another offset / in UTC / in the local zone.
  Time In(std::int32_t offset_sec) const { return Time(sec_, nsec_, offset_sec); }
  Time Utc() const { return In(0); }
  Time Local() const;
  Time AddSeconds(std::int64_t s) const { return Time(sec_ + s, nsec_, offset_); }
  // The latest time RFC 3339 text can hold in the local zone: 9999-12-31T23:59:59 local time.
  static Time MaxLocal();
  // The instant s seconds after this one, in the local zone (the offset in effect then). A sum
  // past MaxLocal(), or one that would overflow, is MaxLocal(); one before the zero time is the
  // zero time.
  Time LocalAfterSeconds(std::int64_t s) const;
  Time Add(std::chrono::nanoseconds d) const;
  // this - other.
  std::chrono::nanoseconds Sub(const Time& other) const;

  // Instants compare regardless of offset.
  bool Before(const Time& o) const { return Compare(o) < 0; }
  bool After(const Time& o) const { return Compare(o) > 0; }
  bool Equal(const Time& o) const { return Compare(o) == 0; }
  int Compare(const Time& o) const;

  // RFC 3339 with only the fraction digits needed (up to nine) and the offset ("Z" for 0).
  std::string FormatRFC3339Nano() const;
  // RFC 3339 without fraction.
  std::string FormatRFC3339() const;
  // RFC 3339 with exactly three fraction digits (log records).
  std::string FormatRFC3339Millis() const;

  // Accepts RFC 3339 with or without fraction, "Z" or a numeric offset.
  static Result<Time> ParseRFC3339(std::string_view text);

 private:
  std::int64_t sec_ = kZeroSeconds;
  std::int32_t nsec_ = 0;
  std::int32_t offset_ = 0;
  static constexpr std::int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
};

using Duration = std::chrono::nanoseconds;

// A leading "-" when negative; from one second up, hours, minutes and seconds, starting at the
// largest unit that is not zero and keeping every unit after it ("2h0m0s", "3m0s", "-1m0s"), the
// seconds with only the fraction digits needed ("1.5s"); below one second a single unit of ns,
// µs or ms with its fraction ("500ms", "1.5µs"); zero is "0s".
std::string FormatDuration(Duration d);
// A sign and a sequence of decimal numbers with units ns, us, µs, ms, s, m, h ("1h30m", "1.5s").
// Errors: `invalid duration "x"`, `duration "x" has a number without a unit`,
// `duration "x" has an unknown unit "u"; use ns, us, ms, s, m or h`.
Result<Duration> ParseDuration(std::string_view text);
// The one way a wait that ran out is told: "timed out after 1.5s", and with what was awaited
// "timed out after 3m0s waiting for the authorization". A negative time counts as zero.
std::string TimedOutText(Duration after, std::string_view waiting_for = {});

}  // namespace tolvane::base
