#include "base/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/text.h"

namespace tolvane::base {
namespace {

// The shortest digits of a finite, non-zero magnitude and the decimal exponent of the first
// digit: 1234.5 gives "12345" and 3. Held in place: numbers are formatted by the million.
struct Decimal {
  std::string_view digits() const { return {buf, count}; }
  char buf[32];
  std::size_t count = 0;
  int exponent = 0;
};

Decimal Decompose(double magnitude) {
  char text[64];
  // Without a precision, to_chars yields the shortest digits that read back as the same double.
  auto res = std::to_chars(text, text + sizeof(text), magnitude, std::chars_format::scientific);
  Decimal d;
  const char* p = text;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.buf[d.count++] = *p;
  }
  ++p;  // the 'e'
  if (p < res.ptr && *p == '+') ++p;
  std::from_chars(p, res.ptr, d.exponent);
  return d;
}

void AppendPlain(std::string& out, bool negative, const Decimal& d) {
  if (negative) out += '-';
  const std::string_view digits = d.digits();
  const int n = static_cast<int>(digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += digits;
  } else if (d.exponent + 1 >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(d.exponent + 1));
  }
}

void AppendExponent(std::string& out, bool negative, const Decimal& d, int min_exponent_digits) {
  if (negative) out += '-';
  const std::string_view digits = d.digits();
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  char exp[16];
  auto res = std::to_chars(exp, exp + sizeof(exp), d.exponent < 0 ? -d.exponent : d.exponent);
  const auto len = static_cast<int>(res.ptr - exp);
  if (len < min_exponent_digits)
    out.append(static_cast<std::size_t>(min_exponent_digits - len), '0');
  out.append(exp, res.ptr);
}

// Zero and the values that have no digits, in the forms a conversion prints them.
bool AppendSpecial(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-Inf" : "+Inf";
  } else if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
  } else {
    return false;
  }
  return true;
}

Error NotAnInteger(std::string_view text) { return Errorf("{} is not an integer", Quote(text)); }
Error OutOfRange(std::string_view text) {
  return Errorf("{} is out of range for an integer", Quote(text));
}

// Whole numbers below 2^53 in magnitude (zero excluded): their shortest digits are the
// integer's own digits, so both forms print them plainly from an integer conversion, which is
// the common case (counts, codes, times) and much cheaper. `limit` is where the plain form ends.
bool AppendSmallInteger(std::string& out, double d, double limit) {
  const double magnitude = std::fabs(d);
  if (!(magnitude >= 1 && magnitude < limit && magnitude < 9007199254740992.0)) return false;
  const auto i = static_cast<std::int64_t>(d);
  if (static_cast<double>(i) != d) return false;
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), i);
  out.append(buf, res.ptr);
  return true;
}

}  // namespace

void AppendJSONNumber(std::string& out, double d) {
  if (AppendSmallInteger(out, d, 1e21)) return;
  if (AppendSpecial(out, d)) return;
  const double magnitude = std::fabs(d);
  const Decimal dec = Decompose(magnitude);
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    AppendExponent(out, std::signbit(d), dec, 1);
  } else {
    AppendPlain(out, std::signbit(d), dec);
  }
}

void AppendShortG(std::string& out, double d) {
  if (AppendSmallInteger(out, d, 1e6)) return;
  if (AppendSpecial(out, d)) return;
  const Decimal dec = Decompose(std::fabs(d));
  if (dec.exponent < -4 || dec.exponent > 5) {
    AppendExponent(out, std::signbit(d), dec, 2);
  } else {
    AppendPlain(out, std::signbit(d), dec);
  }
}

std::string FormatJSONNumber(double d) {
  std::string out;
  AppendJSONNumber(out, d);
  return out;
}

Result<std::int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Every byte is looked at before the size, so a text that holds anything but digits is no
  // integer however many digits it has.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Fail(NotAnInteger(text));
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |min int64|
  std::uint64_t n = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - digit) / 10) return Fail(OutOfRange(text));
    n = n * 10 + digit;
  }
  if (negative) {
    if (n > kLimit) return Fail(OutOfRange(text));
    if (n == kLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(n);
  }
  if (n >= kLimit) return Fail(OutOfRange(text));
  return static_cast<std::int64_t>(n);
}

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return Fail(Errorf("{} is not a boolean", Quote(text)));
}

}  // namespace tolvane::base
