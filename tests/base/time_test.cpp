#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kYearOneSeconds = -62135596800;

TEST(TimeTest, ZeroValue) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.unix_seconds(), kYearOneSeconds);
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  // The same instant seen from another zone is still the zero time.
  EXPECT_TRUE(zero.In(-3600).IsZero());
  EXPECT_EQ(zero.In(-3600).FormatRFC3339(), "0000-12-31T23:00:00-01:00");
  EXPECT_TRUE(Time::FromCivil(1, 1, 1, 0, 0, 0).IsZero());
  EXPECT_FALSE(Time::FromCivil(1, 1, 1, 0, 0, 0, 1).IsZero());
  EXPECT_FALSE(Time(0, 0, 0).IsZero());
}

TEST(TimeTest, FromCivilCountsFromTheEpoch) {
  EXPECT_EQ(Time::FromCivil(1970, 1, 1, 0, 0, 0).unix_seconds(), 0);
  EXPECT_EQ(Time::FromCivil(2001, 9, 9, 1, 46, 40).unix_seconds(), 1000000000);
  EXPECT_EQ(Time::FromCivil(1970, 1, 1, 1, 0, 0, 0, 3600).unix_seconds(), 0);
  EXPECT_EQ(Time::FromCivil(1969, 12, 31, 19, 0, 0, 0, -5 * 3600).unix_seconds(), 0);
  EXPECT_EQ(Time::FromCivil(1, 1, 1, 0, 0, 0).unix_seconds(), kYearOneSeconds);
  // Fields past their range carry over.
  EXPECT_TRUE(Time::FromCivil(2024, 13, 1, 0, 0, 0).Equal(Time::FromCivil(2025, 1, 1, 0, 0, 0)));
  EXPECT_TRUE(Time::FromCivil(2023, 2, 29, 0, 0, 0).Equal(Time::FromCivil(2023, 3, 1, 0, 0, 0)));
  EXPECT_TRUE(Time::FromCivil(2024, 1, 1, 0, 0, 0, -1)
                  .Equal(Time::FromCivil(2023, 12, 31, 23, 59, 59, 999999999)));
}

TEST(TimeTest, Format) {
  struct Case {
    Time t;
    std::string nano, plain, millis;
  };
  const std::vector<Case> cases = {
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
      {Time::FromCivil(1, 1, 1, 1, 0, 0, 0, 3600), "0001-01-01T01:00:00+01:00",
       "0001-01-01T01:00:00+01:00", "0001-01-01T01:00:00.000+01:00"},
      {Time::FromCivil(2026, 12, 14, 6, 42, 2, 123456789, 3600),
       "2026-12-14T06:42:02.123456789+01:00", "2026-12-14T06:42:02+01:00",
       "2026-12-14T06:42:02.123+01:00"},
      {Time::FromCivil(2026, 1, 2, 3, 4, 5, 120000000, 0), "2026-01-02T03:04:05.12Z",
       "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.120Z"},
      {Time::FromCivil(2026, 1, 2, 3, 4, 5, 1, -(5 * 3600 + 30 * 60)),
       "2026-01-02T03:04:05.000000001-05:30", "2026-01-02T03:04:05-05:30",
       "2026-01-02T03:04:05.000-05:30"},
      {Time::FromCivil(2024, 2, 29, 23, 59, 59, 999999999, 8 * 3600),
       "2024-02-29T23:59:59.999999999+08:00", "2024-02-29T23:59:59+08:00",
       "2024-02-29T23:59:59.999+08:00"},
      // Only a zero offset is "Z"; one below a minute rounds to +00:00 but is not UTC.
      {Time::FromCivil(2026, 1, 2, 3, 4, 5, 0, -30), "2026-01-02T03:04:05+00:00",
       "2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05.000+00:00"},
      {Time(-1, 500000000, 0), "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z",
       "1969-12-31T23:59:59.500Z"},
      {Time::FromCivil(9999, 12, 31, 23, 59, 59, 0, -12 * 3600), "9999-12-31T23:59:59-12:00",
       "9999-12-31T23:59:59-12:00", "9999-12-31T23:59:59.000-12:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.FormatRFC3339Nano(), c.nano);
    EXPECT_EQ(c.t.FormatRFC3339(), c.plain);
    EXPECT_EQ(c.t.FormatRFC3339Millis(), c.millis);
  }
}

TEST(TimeTest, ParseRoundTrips) {
  const std::vector<std::string> texts = {
      "0001-01-01T00:00:00Z",
      "0001-01-01T08:00:00+08:00",
      "1969-12-31T23:59:59.5Z",
      "2026-12-14T06:42:02.123+01:00",
      "2026-01-02T03:04:05.000000001-05:30",
      "2024-02-29T12:00:00-00:30",
      "9999-12-31T23:59:59.999999999Z",
  };
  for (const auto& text : texts) {
    auto t = Time::ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().text();
    EXPECT_EQ(t->FormatRFC3339Nano(), text);
  }
  EXPECT_TRUE(Time::ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
}

TEST(TimeTest, ParseKeepsOffsetAndInstant) {
  auto t = Time::ParseRFC3339("2026-12-14T06:42:02.5+01:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->offset_seconds(), 3600);
  EXPECT_EQ(t->nanos(), 500000000);
  EXPECT_TRUE(t->Equal(Time::FromCivil(2026, 12, 14, 5, 42, 2, 500000000)));
  EXPECT_EQ(t->Utc().FormatRFC3339Nano(), "2026-12-14T05:42:02.5Z");
}

TEST(TimeTest, ParseAcceptedVariants) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"2026-01-02T03:04:05.100z", "2026-01-02T03:04:05.1Z"},
      {"2026-01-02t03:04:05Z", "2026-01-02T03:04:05Z"},
      {"2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05Z"},
      {"2026-01-02T03:04:05-00:00", "2026-01-02T03:04:05Z"},
      {"2026-01-02T03:04:05.000Z", "2026-01-02T03:04:05Z"},
      // Digits below a nanosecond are dropped.
      {"2026-01-02T03:04:05.1234567899Z", "2026-01-02T03:04:05.123456789Z"},
  };
  for (const auto& c : cases) {
    auto t = Time::ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().text();
    EXPECT_EQ(t->FormatRFC3339Nano(), c.want);
  }
}

TEST(TimeTest, ParseErrors) {
  struct Case {
    std::string in, want;
  };
  const std::string zone = R"("Z" or an offset such as +08:00)";
  const std::vector<Case> cases = {
      {"x", R"(invalid time "x": expected a four-digit year at "x")"},
      {"", R"(invalid time "": expected a four-digit year at the end)"},
      {"2026-1-02T03:04:05Z",
       R"(invalid time "2026-1-02T03:04:05Z": expected a two-digit month at "1-02T03:04:05Z")"},
      {"2026-01-02 03:04:05Z",
       R"(invalid time "2026-01-02 03:04:05Z": expected "T" at " 03:04:05Z")"},
      {"2026-01-02T03:04:05",
       R"(invalid time "2026-01-02T03:04:05": expected )" + zone + " at the end"},
      {"2026-01-02T03:04:05.Z",
       R"(invalid time "2026-01-02T03:04:05.Z": expected )" + zone + R"( at ".Z")"},
      {"2026-01-02T03:04:05+0800",
       R"(invalid time "2026-01-02T03:04:05+0800": expected )" + zone + R"( at "+0800")"},
      {"2026-01-02T03:04:05Zjunk",
       R"(invalid time "2026-01-02T03:04:05Zjunk": unexpected "junk" at the end)"},
      {"2026-13-01T00:00:00Z", R"(invalid time "2026-13-01T00:00:00Z": month out of range)"},
      {"2026-00-01T00:00:00Z", R"(invalid time "2026-00-01T00:00:00Z": month out of range)"},
      {"2023-02-29T00:00:00Z", R"(invalid time "2023-02-29T00:00:00Z": day out of range)"},
      {"2026-04-31T00:00:00Z", R"(invalid time "2026-04-31T00:00:00Z": day out of range)"},
      {"2026-01-02T24:00:00Z", R"(invalid time "2026-01-02T24:00:00Z": hour out of range)"},
      {"2026-01-02T23:60:00Z", R"(invalid time "2026-01-02T23:60:00Z": minute out of range)"},
      {"2026-01-02T23:59:60Z", R"(invalid time "2026-01-02T23:59:60Z": second out of range)"},
      {"2026-01-02T03:04:05+24:00",
       R"(invalid time "2026-01-02T03:04:05+24:00": time zone offset out of range)"},
      {"2026-01-02T03:04:05\xffZ",
       R"(invalid time "2026-01-02T03:04:05\xffZ": expected )" + zone + R"( at "\xffZ")"},
  };
  for (const auto& c : cases) {
    auto t = Time::ParseRFC3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().text(), c.want);
  }
}

TEST(TimeTest, CompareIgnoresOffset) {
  Time a = Time::FromCivil(2026, 1, 1, 9, 0, 0, 0, 9 * 3600);
  Time b = Time::FromCivil(2026, 1, 1, 0, 0, 0, 0, 0);
  EXPECT_TRUE(a.Equal(b));
  EXPECT_EQ(a.Compare(b), 0);
  Time c = b.Add(nanoseconds(1));
  EXPECT_TRUE(b.Before(c));
  EXPECT_TRUE(c.After(a));
  EXPECT_FALSE(c.Before(a));
  EXPECT_EQ(c.Compare(b), 1);
  EXPECT_EQ(b.Compare(c), -1);
}

TEST(TimeTest, AddAndSub) {
  Time t = Time::FromCivil(2026, 1, 1, 0, 0, 0, 999999999, 3600);
  Time later = t.Add(nanoseconds(1));
  EXPECT_EQ(later.FormatRFC3339Nano(), "2026-01-01T00:00:01+01:00");
  Time earlier = t.Add(-milliseconds(1500));
  EXPECT_EQ(earlier.FormatRFC3339Nano(), "2025-12-31T23:59:59.499999999+01:00");
  EXPECT_EQ(later.Sub(earlier), milliseconds(1500) + nanoseconds(1));
  EXPECT_EQ(earlier.Sub(later), -(milliseconds(1500) + nanoseconds(1)));
  EXPECT_EQ(t.Add(hours(-24)).FormatRFC3339(), "2025-12-31T00:00:00+01:00");
  EXPECT_EQ(t.AddSeconds(60).Sub(t), minutes(1));

  // Year 1 to today does not fit in nanoseconds: the difference saturates.
  Time now = Time::FromCivil(2026, 6, 1, 0, 0, 0);
  EXPECT_EQ(now.Sub(Time()), nanoseconds(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(Time().Sub(now), nanoseconds(std::numeric_limits<std::int64_t>::min()));
}

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(TimeTest, NowAndLocalFollowTz) {
  {
    ScopedTz tz("TST-8");  // POSIX form: eight hours east of UTC
    Time now = Time::Now();
    EXPECT_EQ(now.offset_seconds(), 8 * 3600);
    EXPECT_TRUE(now.FormatRFC3339Nano().find("+08:00") != std::string::npos);
    EXPECT_EQ(Time::FromCivil(2026, 1, 1, 0, 0, 0).Local().FormatRFC3339(),
              "2026-01-01T08:00:00+08:00");
  }
  {
    ScopedTz tz("TST+5:30");
    EXPECT_EQ(Time::Now().offset_seconds(), -(5 * 3600 + 30 * 60));
  }
  {
    ScopedTz tz("UTC0");
    Time now = Time::Now();
    EXPECT_EQ(now.offset_seconds(), 0);
    EXPECT_EQ(now.FormatRFC3339().back(), 'Z');
  }
  Time utc = Time::NowUtc();
  EXPECT_EQ(utc.offset_seconds(), 0);
  EXPECT_GT(utc.unix_seconds(), Time::FromCivil(2024, 1, 1, 0, 0, 0).unix_seconds());
}

TEST(TimeTest, LocalAfterSecondsSaturatesAtTheLastWritableTime) {
  ScopedTz tz("TST-8");
  const Time from = Time::FromCivil(2026, 5, 1, 10, 0, 0, 500, 0);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t seconds;
    std::string want;
  };
  const std::vector<Case> cases = {
      {3600, "2026-05-01T19:00:00.0000005+08:00"},
      {0, "2026-05-01T18:00:00.0000005+08:00"},
      {-7200, "2026-05-01T16:00:00.0000005+08:00"},
      {260000000000, "9999-12-31T23:59:59+08:00"},
      {250000000000, "9948-07-08T06:26:40.0000005+08:00"},
      {kMax, "9999-12-31T23:59:59+08:00"},
      {kMax - from.unix_seconds() - 1, "9999-12-31T23:59:59+08:00"},
      {kMin, "0001-01-01T00:00:00Z"},
      {-100000000000, "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    Time t = from.LocalAfterSeconds(c.seconds);
    EXPECT_EQ(t.FormatRFC3339Nano(), c.want) << c.seconds;
    EXPECT_TRUE(Time::ParseRFC3339(t.FormatRFC3339Nano())) << "written text reads back";
  }
  EXPECT_EQ(Time::MaxLocal().FormatRFC3339(), "9999-12-31T23:59:59+08:00");
}

TEST(DurationTest, Format) {
  struct Case {
    Duration d;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1500), "1.5µs"},
      {nanoseconds(1100), "1.1µs"},
      {nanoseconds(2200000), "2.2ms"},
      {milliseconds(500), "500ms"},
      {milliseconds(1500), "1.5s"},
      {nanoseconds(3300000000), "3.3s"},
      {seconds(1), "1s"},
      {minutes(3), "3m0s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {hours(2), "2h0m0s"},
      {-seconds(90), "-1m30s"},
      {-nanoseconds(1), "-1ns"},
      {Duration(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
  }
}

TEST(DurationTest, Parse) {
  struct Case {
    std::string in;
    Duration want;
  };
  const std::vector<Case> cases = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"+0", Duration(0)},
      {"0s", Duration(0)},
      {"5s", seconds(5)},
      {"-5s", -seconds(5)},
      {"+5s", seconds(5)},
      {"1478s", seconds(1478)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.004s", milliseconds(1004)},
      {"100.00100s", milliseconds(100001)},
      {"10ns", nanoseconds(10)},
      {"11us", nanoseconds(11000)},
      {"12µs", nanoseconds(12000)},  // micro sign
      {"12μs", nanoseconds(12000)},  // Greek mu
      {"13ms", milliseconds(13)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"3h30m", hours(3) + minutes(30)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns", hours(1) + minutes(2) + seconds(3) + milliseconds(4) + nanoseconds(5006)},
      {"39h9m14.425s", hours(39) + minutes(9) + milliseconds(14425)},
      {"0.3333333333333333333h", minutes(20)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
      {"9007199254740993ns", nanoseconds((std::int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<std::int64_t>::max())},
      {"9223372036854775.807us", nanoseconds(std::numeric_limits<std::int64_t>::max())},
      {"9223372036s854ms775us807ns", nanoseconds(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775.808us", nanoseconds(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775807ns1ns", nanoseconds(std::numeric_limits<std::int64_t>::min())},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d.has_value()) << c.in << ": " << d.error().text();
    EXPECT_EQ(d->count(), c.want.count()) << c.in;
  }
}

TEST(DurationTest, FormatParsesBack) {
  const std::vector<Duration> cases = {
      Duration(0),  nanoseconds(1500),          milliseconds(1500),
      -seconds(90), hours(26) + nanoseconds(7), Duration(std::numeric_limits<std::int64_t>::min())};
  for (Duration d : cases) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    EXPECT_EQ(*back, d);
  }
}

// Every wait that runs out says so alike; a time-out already past when the wait began waited
// for nothing.
TEST(DurationTest, TimedOutText) {
  EXPECT_EQ(TimedOutText(milliseconds(1500)), "timed out after 1.5s");
  EXPECT_EQ(TimedOutText(minutes(3), "the authorization"),
            "timed out after 3m0s waiting for the authorization");
  EXPECT_EQ(TimedOutText(-seconds(5), "the authorization"),
            "timed out after 0s waiting for the authorization");
}

TEST(DurationTest, ParseErrors) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", R"(invalid duration "")"},
      {"-", R"(invalid duration "-")"},
      {"s", R"(invalid duration "s")"},
      {".", R"(invalid duration ".")"},
      {"-.", R"(invalid duration "-.")"},
      {".s", R"(invalid duration ".s")"},
      {"+.s", R"(invalid duration "+.s")"},
      {" 1s", R"(invalid duration " 1s")"},
      {"1s ", R"(duration "1s " has an unknown unit "s "; use ns, us, ms, s, m or h)"},
      {"3", R"(duration "3" has a number without a unit)"},
      {"1h3", R"(duration "1h3" has a number without a unit)"},
      {"1d", R"(duration "1d" has an unknown unit "d"; use ns, us, ms, s, m or h)"},
      {"1µ", R"(duration "1µ" has an unknown unit "µ"; use ns, us, ms, s, m or h)"},
      {"1S", R"(duration "1S" has an unknown unit "S"; use ns, us, ms, s, m or h)"},
      {"\x85\x85", R"(invalid duration "\x85\x85")"},
      {"1\xff", R"(duration "1\xff" has an unknown unit "\xff"; use ns, us, ms, s, m or h)"},
      {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(invalid duration "3000000h")"},
      {"99999999999999999999s", R"(invalid duration "99999999999999999999s")"},
      // Terms that each fit but whose sum wraps 64 bits.
      {"9223372036854775808ns9223372036854775808ns",
       R"(invalid duration "9223372036854775808ns9223372036854775808ns")"},
      {"-9223372036854775808ns9223372036854775808ns",
       R"(invalid duration "-9223372036854775808ns9223372036854775808ns")"},
      {"-9223372036854775808ns1ns", R"(invalid duration "-9223372036854775808ns1ns")"},
      {"9223372036854775807ns1ns", R"(invalid duration "9223372036854775807ns1ns")"},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_FALSE(d.has_value()) << c.in;
    EXPECT_EQ(d.error().text(), c.want);
  }
}

}  // namespace
}  // namespace tolvane::base
