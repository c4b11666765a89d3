/*
 * Implements the Time instant, RFC 3339 formatting and parsing, and Go-style duration text on top
 * of std::chrono calendar types and the C library's local-zone lookup. A Time keeps seconds since
 * the Unix epoch, nanoseconds and the offset it was taken in. Formatting adds the offset to the
 * seconds and splits the local second count into civil fields. Parsing reads the fixed fields left
 * to right, then the fraction and the zone, and only after that checks ranges. FormatDuration and
 * ParseDuration both work on an unsigned magnitude with the sign handled apart, so the most
 * negative count is covered.
 */
#include "base/time.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>

#include "base/text.h"

namespace tolvane::base {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1000000000;

// Division rounding toward negative infinity, so a negative second count maps to the day before
// the epoch: FloorDiv(-7, 2) gives -3, the remainder is nonzero and the signs differ, so the
// result is -4.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t year;
  int month, day, hour, min, sec;
};

// Days since the Unix epoch of the first of the month; month in [1, 12].
std::int64_t DaysFromCivil(std::int64_t year, int month) {
  using namespace std::chrono;
  sys_days days = year_month_day(std::chrono::year(static_cast<int>(year)),
                                 std::chrono::month(static_cast<unsigned>(month)), day(1));
  return days.time_since_epoch().count();
}

// Takes seconds already shifted by the zone offset. For -1, days is -1 and rem is 86399, giving
// 1969-12-31 23:59:59; rem always lies in [0, 86400).
Civil CivilFromSeconds(std::int64_t local_sec) {
  using namespace std::chrono;
  std::int64_t days = FloorDiv(local_sec, kSecondsPerDay);
  std::int64_t rem = local_sec - days * kSecondsPerDay;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(rem / 3600);
  c.min = static_cast<int>(rem / 60 % 60);
  c.sec = static_cast<int>(rem % 60);
  return c;
}

// The last day of the month from the calendar, so February has 29 days in leap years; the parser's
// day check relies on this.
int DaysIn(std::int64_t year, int month) {
  using namespace std::chrono;
  year_month_day_last last{std::chrono::year(static_cast<int>(year)),
                           month_day_last{std::chrono::month(static_cast<unsigned>(month))}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// The zone offset in effect at the given instant in the process's local zone (TZ honoured).
std::int32_t LocalOffset(std::int64_t sec) {
  // localtime_r need not re-read TZ by itself.
  tzset();
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  // If localtime_r fails, the offset counts as UTC.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

// The width counts digits only; a minus sign is written in front of the padding.
void AppendPadded(std::string& out, std::int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// fraction_digits: -1 drops trailing zeros (none at all for a whole second), else exactly that
// many digits, truncated.
std::string Format(const Time& t, int fraction_digits) {
  Civil c = CivilFromSeconds(t.unix_seconds() + t.offset_seconds());
  std::string out;
  // The longest output, "YYYY-MM-DDTHH:MM:SS.nnnnnnnnn+hh:mm", is 35 bytes.
  out.reserve(35);
  AppendPadded(out, c.year, 4);
  out += '-';
  AppendPadded(out, c.month, 2);
  out += '-';
  AppendPadded(out, c.day, 2);
  out += 'T';
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.min, 2);
  out += ':';
  AppendPadded(out, c.sec, 2);
  if (fraction_digits != 0) {
    // All nine digits are built first, right to left, so trimming or truncating works on text:
    // nanos 500000000 gives "500000000", which becomes "5" with -1 and "500" with 3.
    std::string frac(9, '0');
    std::int32_t n = t.nanos();
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    if (fraction_digits < 0) {
      std::size_t end = frac.find_last_not_of('0');
      frac.resize(end == std::string::npos ? 0 : end + 1);
    } else {
      frac.resize(fraction_digits);
    }
    if (!frac.empty()) {
      out += '.';
      out += frac;
    }
  }
  // Like RFC 3339 itself, the offset is shown in whole minutes; only an offset of exactly zero
  // is "Z", so one of a few seconds shows as "+00:00" rather than passing for UTC.
  std::int32_t zone = t.offset_seconds() / 60;
  // The minute count truncates toward zero, so an offset of -90 seconds shows as "-00:01", and one
  // of -30 seconds gives zone 0 and the sign '+'.
  if (t.offset_seconds() == 0) {
    out += 'Z';
  } else {
    out += zone < 0 ? '-' : '+';
    if (zone < 0) zone = -zone;
    AppendPadded(out, zone / 60, 2);
    out += ':';
    AppendPadded(out, zone % 60, 2);
  }
  return out;
}

// What an RFC 3339 time is missing at rest: "expected a two-digit month at \"1-02T...\"".
Error ParseSyntaxError(std::string_view text, std::string_view rest, std::string_view expected) {
  return Errorf("invalid time {}: expected {} {}", Quote(text), expected,
                rest.empty() ? std::string("at the end") : "at " + Quote(rest));
}

Error ParseRangeError(std::string_view text, std::string_view what) {
  return Errorf("invalid time {}: {} out of range", Quote(text), what);
}

// Reads exactly `width` digits at the front of rest.
bool TakeDigits(std::string_view& rest, int width, int* value) {
  // On failure rest is left untouched, so the caller's error quotes the text where the field
  // should have started.
  if (rest.size() < static_cast<std::size_t>(width)) return false;
  int v = 0;
  for (int i = 0; i < width; ++i) {
    char ch = rest[i];
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  *value = v;
  rest.remove_prefix(width);
  return true;
}

// A zero b means that no second character is accepted.
bool TakeChar(std::string_view& rest, char a, char b = 0) {
  if (rest.empty() || (rest[0] != a && (b == 0 || rest[0] != b))) return false;
  rest.remove_prefix(1);
  return true;
}

}  // namespace

Time Time::Now() {
  Time t = NowUtc();
  // The local offset is looked up for the current instant, so it follows daylight saving at that
  // moment.
  return t.In(LocalOffset(t.sec_));
}

Time Time::NowUtc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec), 0);
}

Time Time::FromCivil(int year, int month, int day, int hour, int min, int sec, int nsec,
                     int offset_sec) {
  // Out-of-range fields carry over, so month 13 is January of the next year.
  std::int64_t y = year;
  // With month zero-based, month 13 gives m0 12, adds a year and leaves January; month 0 gives m0
  // -1, takes a year off and leaves December.
  std::int64_t m0 = static_cast<std::int64_t>(month) - 1;
  y += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  std::int64_t days = DaysFromCivil(y, static_cast<int>(m0) + 1) + (day - 1);
  std::int64_t s =
      days * kSecondsPerDay + std::int64_t{hour} * 3600 + std::int64_t{min} * 60 + sec - offset_sec;
  // Nanoseconds also carry into seconds: nsec -1 takes one second off and leaves 999999999, which
  // keeps nsec in [0, 1e9).
  std::int64_t ns = nsec;
  s += FloorDiv(ns, kNanosPerSecond);
  ns -= FloorDiv(ns, kNanosPerSecond) * kNanosPerSecond;
  return Time(s, static_cast<std::int32_t>(ns), offset_sec);
}

// The offset is ignored, so the zero instant is zero in any zone.
bool Time::IsZero() const { return sec_ == kZeroSeconds && nsec_ == 0; }

Time Time::Local() const { return In(LocalOffset(sec_)); }

Time Time::MaxLocal() {
  // The offset is taken at the UTC form of the last second and used as the offset of the local
  // wall clock, so the result reads 23:59:59 in that offset.
  const std::int64_t last_utc = FromCivil(9999, 12, 31, 23, 59, 59).sec_;
  return FromCivil(9999, 12, 31, 23, 59, 59, 0, LocalOffset(last_utc));
}

Time Time::LocalAfterSeconds(std::int64_t s) const {
  const Time max = MaxLocal();
  std::int64_t sum = 0;
  // On overflow the direction of s decides the clamp, because the sum cannot be compared.
  if (__builtin_add_overflow(sec_, s, &sum)) return s > 0 ? max : Time();
  Time t(sum, nsec_, 0);
  if (t.After(max)) return max;
  // Time() is the zero value, year 1, the lower clamp.
  if (t.Before(Time())) return Time();
  // Local() looks up the offset in effect at the new instant, not the one this Time carries.
  return t.Local();
}

Time Time::Add(std::chrono::nanoseconds d) const {
  std::int64_t count = d.count();
  std::int64_t s = sec_ + count / kNanosPerSecond;
  // Both parts of the count keep its sign, so ns lies in (-1e9, 2e9) and one carry step brings it
  // back into range: a -1ns step from nsec 0 gives -1, then 999999999 and one second less.
  std::int64_t ns = nsec_ + count % kNanosPerSecond;
  if (ns < 0) {
    ns += kNanosPerSecond;
    --s;
  } else if (ns >= kNanosPerSecond) {
    ns -= kNanosPerSecond;
    ++s;
  }
  return Time(s, static_cast<std::int32_t>(ns), offset_);
}

std::chrono::nanoseconds Time::Sub(const Time& other) const {
  // Saturates: year 1 and today are further apart than a nanosecond count can hold.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t ds = 0;
  std::int64_t ns = 0;
  std::int64_t result = 0;
  bool overflow = __builtin_sub_overflow(sec_, other.sec_, &ds) ||
                  __builtin_mul_overflow(ds, kNanosPerSecond, &ns) ||
                  __builtin_add_overflow(ns, std::int64_t{nsec_} - other.nsec_, &result);
  // On overflow the seconds alone decide the direction, so Compare picks the sign of the clamp.
  if (overflow) return std::chrono::nanoseconds(Compare(other) < 0 ? kMin : kMax);
  return std::chrono::nanoseconds(result);
}

int Time::Compare(const Time& o) const {
  if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
  if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
  return 0;
}

std::string Time::FormatRFC3339Nano() const { return Format(*this, -1); }
std::string Time::FormatRFC3339() const { return Format(*this, 0); }
std::string Time::FormatRFC3339Millis() const { return Format(*this, 3); }

Result<Time> Time::ParseRFC3339(std::string_view text) {
  std::string_view rest = text;
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
  struct Field {
    int* value;
    int width;
    std::string_view expected;
    char sep;  // the literal that follows, 0 for none
    char alt_sep;
  };
  const Field fields[] = {
      {&year, 4, "a four-digit year", '-', 0}, {&month, 2, "a two-digit month", '-', 0},
      {&day, 2, "a two-digit day", 'T', 't'},  {&hour, 2, "a two-digit hour", ':', 0},
      {&min, 2, "a two-digit minute", ':', 0}, {&sec, 2, "a two-digit second", 0, 0},
  };
  for (const Field& f : fields) {
    if (!TakeDigits(rest, f.width, f.value)) return Fail(ParseSyntaxError(text, rest, f.expected));
    // Day accepts 'T' or 't'; the error names only the primary literal.
    if (f.sep != 0 && !TakeChar(rest, f.sep, f.alt_sep)) {
      return Fail(ParseSyntaxError(text, rest, Quote(std::string(1, f.sep))));
    }
  }
  std::int32_t nsec = 0;
  // A '.' must be followed by a digit to start a fraction. Otherwise it is left in rest and fails
  // in the zone step as a missing "Z" or offset.
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
    rest.remove_prefix(1);
    int digits = 0;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      // Digits past the ninth are below a nanosecond and dropped.
      if (digits < 9) nsec = nsec * 10 + (rest[0] - '0');
      ++digits;
      rest.remove_prefix(1);
    }
    // Pads a short fraction to nanoseconds: ".5" reads as 5, then 500000000.
    for (int i = digits; i < 9; ++i) nsec *= 10;
  }
  int offset = 0;
  if (TakeChar(rest, 'Z', 'z')) {
    offset = 0;
  } else {
    // Kept so the error quotes the zone from its start, sign included.
    std::string_view zone = rest;
    int sign = 0;
    if (TakeChar(rest, '+')) {
      sign = 1;
    } else if (TakeChar(rest, '-')) {
      sign = -1;
    }
    int oh = 0, om = 0;
    if (sign == 0 || !TakeDigits(rest, 2, &oh) || !TakeChar(rest, ':') ||
        !TakeDigits(rest, 2, &om)) {
      return Fail(ParseSyntaxError(text, zone, "\"Z\" or an offset such as +08:00"));
    }
    // Offsets up to ±23:59 are accepted.
    if (oh > 23 || om > 59) return Fail(ParseRangeError(text, "time zone offset"));
    offset = sign * (oh * 3600 + om * 60);
  }
  if (!rest.empty()) {
    return Fail(Errorf("invalid time {}: unexpected {} at the end", Quote(text), Quote(rest)));
  }
  // Ranges are checked only once the whole text has parsed, so a syntax error is reported before a
  // range error. Second 60 is refused.
  if (month < 1 || month > 12) return Fail(ParseRangeError(text, "month"));
  if (day < 1 || day > DaysIn(year, month)) return Fail(ParseRangeError(text, "day"));
  if (hour > 23) return Fail(ParseRangeError(text, "hour"));
  if (min > 59) return Fail(ParseRangeError(text, "minute"));
  if (sec > 59) return Fail(ParseRangeError(text, "second"));
  return FromCivil(year, month, day, hour, min, sec, nsec, offset);
}

std::string FormatDuration(Duration d) {
  // Built from the right, as the units are known only after dividing.
  char buf[32];
  // w is the index of the first byte written; the text grows leftward from the end of buf. The
  // longest result, "-2562047h47m16.854775808s", fits in 32.
  int w = sizeof(buf);
  const std::int64_t count = d.count();
  const bool neg = count < 0;
  // The negation is done in unsigned arithmetic, so the most negative count gets its full
  // magnitude.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  // Consumes prec low digits of u and writes none of the trailing zeros, plus the '.' only when
  // some digit is nonzero. 1500000000 gives ".5" and leaves u at 1.
  auto fmt_frac = [&](int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      auto digit = static_cast<char>(u % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      u /= 10;
    }
    if (print) buf[--w] = '.';
  };
  auto fmt_int = [&](std::uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
      return;
    }
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };

  // Below one second the unit is chosen by size, and prec is the number of digits below that unit:
  // 1500ns is µs with prec 3 and gives "1.5µs".
  if (u < 1000000000ULL) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      return "0s";
    } else if (u < 1000ULL) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 MICRO SIGN
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    fmt_frac(prec);
    fmt_int(u);
  } else {
    buf[--w] = 's';
    fmt_frac(9);
    // Once minutes or hours are present, every lower unit is written even when it is zero, so 7200
    // seconds gives "2h0m0s".
    fmt_int(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmt_int(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        fmt_int(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

Result<Duration> ParseDuration(std::string_view text) {
  // The limit is 2^63 rather than 2^63-1 so that the most negative duration can be parsed; a
  // positive total is checked against 2^63-1 at the end.
  constexpr std::uint64_t kLimit = 1ULL << 63;
  std::string_view s = text;
  auto invalid = [&] { return Fail(Errorf("invalid duration {}", Quote(text))); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // "0" is the only number accepted without a unit, with or without a sign.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || is_digit(s[0]))) return invalid();
    // The whole part.
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction: digits past what 64 bits hold only lose precision.
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < s.size() && is_digit(s[j]); ++j) {
        // Once the fraction cannot grow, later digits are skipped and scale stops with f, so
        // f/scale stays a truncated value of the fraction.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A lone "." has neither whole nor fraction digits and is invalid.
    if (!pre && !post) return invalid();
    // The unit.
    std::size_t k = 0;
    while (k < s.size() && s[k] != '.' && !is_digit(s[k])) ++k;
    if (k == 0) {
      return Fail(Errorf("duration {} has a number without a unit", Quote(text)));
    }
    std::string_view unit_name = s.substr(0, k);
    s.remove_prefix(k);
    std::uint64_t unit = 0;
    if (unit_name == "ns") {
      unit = 1;
    } else if (unit_name == "us" || unit_name == "\u00b5s" || unit_name == "\u03bcs") {
      unit = 1000;
    } else if (unit_name == "ms") {
      unit = 1000000;
    } else if (unit_name == "s") {
      unit = 1000000000;
    } else if (unit_name == "m") {
      unit = 60ULL * 1000000000;
    } else if (unit_name == "h") {
      unit = 3600ULL * 1000000000;
    } else {
      return Fail(Errorf("duration {} has an unknown unit {}; use ns, us, ms, s, m or h",
                         Quote(text), Quote(unit_name)));
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    // Each term is at most 2^63, so the sum is checked before it is formed: two such terms
    // would wrap 64 bits.
    if (v > kLimit - total) return invalid();
    total += v;
  }
  // A total of exactly 2^63 wraps to the most negative count.
  if (neg) return Duration(static_cast<std::int64_t>(0 - total));
  if (total > kLimit - 1) return invalid();
  return Duration(static_cast<std::int64_t>(total));
}

std::string TimedOutText(Duration after, std::string_view waiting_for) {
  // std::max clamps a negative wait to zero, which prints as "0s".
  std::string text = "timed out after " + FormatDuration(std::max(after, Duration::zero()));
  if (!waiting_for.empty()) {
    text += " waiting for ";
    text += waiting_for;
  }
  return text;
}

}  // namespace tolvane::base
