/*
 * Checks the two number renderings, each using the shortest digits that read back. The JSON form
 * writes plain decimals from 1e-6 up to below 1e21 and an exponent outside that. AppendShortG
 * gives a %g-like YAML form with at least two exponent digits from 1e6 up and below 1e-4. A seeded
 * random round trip compares both forms bit for bit through from_chars. ParseInt and ParseBool are
 * checked for the text they accept and their exact error messages.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace tolvane::base {
namespace {

// The YAML form in a string of its own, as the renderer appends it to a line.
std::string ShortG(double d) {
  std::string out;
  AppendShortG(out, d);
  return out;
}

struct FormatCase {
  double value;
  const char* json;
  const char* yaml;
};

TEST(NumbersTest, FormatForms) {
  // Boundaries in the table: the JSON column turns to exponents at 1e21 and below 1e-6, with
  // unpadded exponents such as e-7; the YAML column turns at 1e6 and below 1e-4, such as 1e+06 and
  // 1e-05, and keeps as many digits as reading back needs (1.234567e+06 keeps seven).
  const FormatCase cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {20, "20", "20"},
      {100, "100", "100"},
      {0.5, "0.5", "0.5"},
      {-1.5, "-1.5", "-1.5"},
      {0.1, "0.1", "0.1"},
      {123.456, "123.456", "123.456"},
      {999999, "999999", "999999"},
      {123456.7, "123456.7", "123456.7"},
      {1e6, "1000000", "1e+06"},
      {1234567, "1234567", "1.234567e+06"},
      {1.5e7, "15000000", "1.5e+07"},
      {0.0001, "0.0001", "0.0001"},
      {1e-5, "0.00001", "1e-05"},
      {-2.5e-5, "-0.000025", "-2.5e-05"},
      {1e-6, "0.000001", "1e-06"},
      {1e-7, "1e-7", "1e-07"},
      {1.5e-7, "1.5e-7", "1.5e-07"},
      {1e-10, "1e-10", "1e-10"},
      {1e20, "100000000000000000000", "1e+20"},
      // Plain form from the shortest digits, not the double's exact expansion.
      {1.2345678901234568e20, "123456789012345680000", "1.2345678901234568e+20"},
      {1e21, "1e+21", "1e+21"},
      {-1e21, "-1e+21", "-1e+21"},
      {1e100, "1e+100", "1e+100"},
      {1e-300, "1e-300", "1e-300"},
      {9007199254740992.0, "9007199254740992", "9.007199254740992e+15"},
      // Whole numbers take a shortcut through an integer conversion: its edges.
      {1, "1", "1"},
      {-1, "-1", "-1"},
      {-999999, "-999999", "-999999"},
      {-1e6, "-1000000", "-1e+06"},
      {120000, "120000", "120000"},
      {1.0000000000000002, "1.0000000000000002", "1.0000000000000002"},
      {9007199254740991.0, "9007199254740991", "9.007199254740991e+15"},
      {-9007199254740991.0, "-9007199254740991", "-9.007199254740991e+15"},
      {9007199254740994.0, "9007199254740994", "9.007199254740994e+15"},
      {123456789012345680000.0, "123456789012345680000", "1.2345678901234568e+20"},
      {5e-324, "5e-324", "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatJSONNumber(c.value), c.json) << c.json;
    EXPECT_EQ(ShortG(c.value), c.yaml) << c.yaml;
  }
}

TEST(NumbersTest, AppendForms) {
  std::string out = "x=";
  // The Append forms add to what the string already holds instead of replacing it.
  AppendJSONNumber(out, 1e6);
  out += ' ';
  AppendShortG(out, 1e6);
  out += ' ';
  AppendJSONNumber(out, -0.0);
  out += ' ';
  AppendShortG(out, 2.5);
  EXPECT_EQ(out, "x=1000000 1e+06 -0 2.5");
}

TEST(NumbersTest, NonFiniteValues) {
  // Non-finite values come out as NaN, +Inf and -Inf rather than digits.
  EXPECT_EQ(FormatJSONNumber(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(FormatJSONNumber(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(ShortG(-std::numeric_limits<double>::infinity()), "-Inf");
}

// Both forms must read back as the very same double, sign of zero included.
TEST(NumbersTest, FormsReadBackExactly) {
  // Seed 42 keeps the run repeatable; random bit patterns reach every exponent, and the non-finite
  // ones are skipped.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    // Every third pass swaps in a whole number: a random 64-bit value shifted right by 0 to 63
    // bits, so sizes range from tiny to about 2^63 and reach the integer shortcut.
    if (i % 3 == 0) d = static_cast<double>(static_cast<std::int64_t>(rng() >> (rng() % 64)));
    for (const std::string& text : {FormatJSONNumber(d), ShortG(d)}) {
      double back = 0;
      auto res = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(res.ec, std::errc()) << text;
      // from_chars must take the whole text without error, and the bits must match, which is what
      // tells -0 from 0.
      ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
    }
  }
}

TEST(NumbersTest, ParseInt) {
  constexpr const char* kRange = " is out of range for an integer";
  constexpr const char* kSyntax = " is not an integer";
  struct Case {
    const char* text;
    std::int64_t want;
    const char* reason;  // null for success
  };
  // Digits after one optional sign that overflow int64 give the range message; any other byte, a
  // space on either side, an underscore, a hex prefix, a decimal point or a doubled sign gives the
  // syntax message, even after many digits.
  const Case cases[] = {
      {"0", 0, nullptr},
      {"42", 42, nullptr},
      {"+5", 5, nullptr},
      {"-5", -5, nullptr},
      {"007", 7, nullptr},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), nullptr},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), nullptr},
      {"9223372036854775808", 0, kRange},
      {"-9223372036854775809", 0, kRange},
      {"99999999999999999999999", 0, kRange},
      {"", 0, kSyntax},
      {"+", 0, kSyntax},
      {"-", 0, kSyntax},
      {" 1", 0, kSyntax},
      {"1 ", 0, kSyntax},
      {"1_000", 0, kSyntax},
      {"0x10", 0, kSyntax},
      {"1.0", 0, kSyntax},
      {"--1", 0, kSyntax},
      // A bad byte makes it no integer, however many digits come before it.
      {"9300000000000000000x", 0, kSyntax},
      {"99999999999999999999999x", 0, kSyntax},
  };
  for (const Case& c : cases) {
    auto got = ParseInt(c.text);
    if (c.reason == nullptr) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().text(), std::string("\"") + c.text + "\"" + c.reason);
    }
  }
  // The text is shown in %q form.
  auto tab = ParseInt("a\tb");
  ASSERT_FALSE(tab.has_value());
  EXPECT_EQ(tab.error().text(), R"("a\tb" is not an integer)");
}

TEST(NumbersTest, ParseBool) {
  // Only 1, t, T, true, True and TRUE (and their false counterparts) are accepted; mixed case such
  // as tRUE, yes or no, and surrounding space are refused with the text quoted in the message.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto got = ParseBool(t);
    ASSERT_TRUE(got.has_value()) << t;
    EXPECT_TRUE(*got) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto got = ParseBool(f);
    ASSERT_TRUE(got.has_value()) << f;
    EXPECT_FALSE(*got) << f;
  }
  for (const char* bad : {"", "yes", "tRUE", " true", "2", "no"}) {
    auto got = ParseBool(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().text(), std::string("\"") + bad + "\" is not a boolean");
  }
}

}  // namespace
}  // namespace tolvane::base
