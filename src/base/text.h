#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::base {

// Removes Unicode white space at both ends (ASCII \t \n \v \f \r and blank, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);
// The words of s: the pieces between runs of Unicode white space (as TrimSpace), none empty.
std::vector<std::string> Fields(std::string_view s);
// Unicode white space test for one code point.
bool IsSpace(char32_t c);
// Printable: Unicode categories L, M, N, P, S and the ASCII blank.
bool IsPrint(char32_t c);

// %q: the text in double quotes with backslash escapes; printable characters stay as they are.
std::string Quote(std::string_view s);
// Appends the %q form of s to out.
void AppendQuote(std::string& out, std::string_view s);

// Lower-cases ASCII letters only.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

// Decodes one UTF-8 sequence at s[pos]; returns the code point and its length. An invalid
// sequence (overlong, surrogate, past U+10FFFF, truncated) gives U+FFFD with length 1 and sets
// *valid to false; pos at or past the end gives U+FFFD with length 0.
char32_t DecodeRune(std::string_view s, std::size_t pos, std::size_t* len, bool* valid = nullptr);
// Appends the UTF-8 encoding of c.
void AppendRune(std::string& out, char32_t c);
// Whether s is valid UTF-8 throughout (no overlong form, surrogate, value past U+10FFFF or
// truncated sequence).
bool IsValidUTF8(std::string_view s);
// The number of code points (an invalid byte counts as one).
std::size_t RuneCount(std::string_view s);

// Appends b as two hexadecimal digits, lower case unless upper is set.
void AppendHex(std::string& out, unsigned char b, bool upper = false);
// Every byte of bytes as two lower-case hexadecimal digits.
std::string HexEncode(std::string_view bytes);
// The value of one hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// Joins parts with sep.
template <typename Range>
std::string Join(const Range& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out.append(sep);
    out.append(p);
    first = false;
  }
  return out;
}

}  // namespace tolvane::base
