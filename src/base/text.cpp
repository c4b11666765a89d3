/*
 * UTF-8 text helpers built around DecodeRune, which reads one character at a time and checks it.
 * TrimSpace, Fields, AppendQuote, IsValidUTF8 and RuneCount all walk the text through DecodeRune.
 * On a bad sequence DecodeRune returns U+FFFD with length 1, so each caller steps over one byte
 * and always moves forward. Each byte that starts no valid sequence therefore counts as its own
 * unit: it is never space, it is one rune, and it is quoted as \xNN.
 */
#include "base/text.h"

#include <utf8proc.h>

namespace tolvane::base {

// Writes the high nibble first, so 0xA7 becomes "a7", or "A7" when upper is set.
void AppendHex(std::string& out, unsigned char b, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[b >> 4];
  out += digits[b & 0xF];
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char b : bytes) AppendHex(out, static_cast<unsigned char>(b));
  return out;
}

// Accepts either case; -1 marks a character that is not a hex digit, so callers must check for it.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Continuation bytes have the form 10xxxxxx, 0x80 through 0xBF.
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  AppendHex(out, b);
}

// Steps down eight bits at a time and writes each byte as two digits, so digits must be even. With
// digits 4, 0x263A gives shifts 8 and 0 and writes "263a"; with digits 8, 0x1F600 gives shifts 24,
// 16, 8 and 0 and writes "0001f600".
void AppendHexDigits(std::string& out, char32_t c, int digits) {
  for (int shift = (digits - 2) * 4; shift >= 0; shift -= 8) {
    AppendHex(out, static_cast<unsigned char>((c >> shift) & 0xFF));
  }
}

// True when the valid rune of length len ending exactly at s.size() is white space.
bool EndsWithSpaceRune(std::string_view s, std::size_t len) {
  // The got == len test requires the character to end exactly at the string's end. A shorter valid
  // character that starts at pos, such as one ASCII byte, is rejected.
  if (s.size() < len) return false;
  std::size_t pos = s.size() - len;
  std::size_t got = 0;
  bool valid = true;
  char32_t c = DecodeRune(s, pos, &got, &valid);
  return valid && got == len && IsSpace(c);
}

}  // namespace

bool IsSpace(char32_t c) {
  // The ASCII space plus tab, newline, vertical tab, form feed and carriage return.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsPrint(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c > 0x10FFFF) return false;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  // In utf8proc's order, Lu through So covers letters, marks, numbers, punctuation and symbols. It
  // leaves out separators, controls, format, surrogate, private-use and unassigned characters, so
  // U+00A0 is not printable here although the ASCII space is.
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len = 0;
    bool valid = true;
    char32_t c = DecodeRune(s, start, &len, &valid);
    // An invalid byte counts as text, so trimming from the left stops there.
    if (!valid || !IsSpace(c)) break;
    start += len;
  }
  s.remove_prefix(start);
  // Every white-space character is at most three bytes long in UTF-8.
  while (!s.empty()) {
    std::size_t len = 0;
    // Tries lengths 1, 2 and 3 in turn. An ASCII space is found at length 1, and U+3000 (three
    // bytes) at length 3.
    for (std::size_t n = 1; n <= 3; ++n) {
      if (EndsWithSpaceRune(s, n)) {
        len = n;
        break;
      }
    }
    if (len == 0) break;
    s.remove_suffix(len);
  }
  return s;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t len = 0;
    bool valid = true;
    char32_t c = DecodeRune(s, pos, &len, &valid);
    // Invalid bytes are never separators, so they join the word around them.
    const bool space = valid && IsSpace(c);
    if (space && word_start != std::string_view::npos) {
      words.emplace_back(s.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += len;
  }
  if (word_start != std::string_view::npos) words.emplace_back(s.substr(word_start));
  return words;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuote(out, s);
  return out;
}

void AppendQuote(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Printable ASCII other than the quote and the backslash, in one piece.
    std::size_t run = pos;
    // This fast path copies plain ASCII runs without decoding them. Everything else goes through
    // the decoder below.
    while (run < s.size() && s[run] >= 0x20 && s[run] < 0x7F && s[run] != '"' && s[run] != '\\') {
      ++run;
    }
    if (run > pos) {
      out.append(s, pos, run - pos);
      pos = run;
      continue;
    }
    std::size_t len = 0;
    bool valid = true;
    char32_t c = DecodeRune(s, pos, &len, &valid);
    // Only the single bad lead byte is shown as \xNN. Any following bytes are handled on the next
    // pass.
    if (!valid) {
      AppendHexByte(out, static_cast<unsigned char>(s[pos]));
      pos += len;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrint(c)) {
      out.append(s.substr(pos, len));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendHexByte(out, static_cast<unsigned char>(c));
          } else if (c < 0x10000) {
            out += "\\u";
            AppendHexDigits(out, c, 4);
          } else {
            out += "\\U";
            AppendHexDigits(out, c, 8);
          }
      }
    }
    pos += len;
  }
  out += '"';
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

char32_t DecodeRune(std::string_view s, std::size_t pos, std::size_t* len, bool* valid) {
  auto invalid = [&](std::size_t n) {
    if (len != nullptr) *len = n;
    if (valid != nullptr) *valid = false;
    return kReplacement;
  };
  if (pos >= s.size()) return invalid(0);
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char b0 = at(0);
  const std::size_t left = s.size() - pos;
  std::size_t n = 0;
  char32_t c = 0;
  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 < 0x80) {
    if (len != nullptr) *len = 1;
    if (valid != nullptr) *valid = true;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid(1);
  }
  // A sequence cut short by the end of the text is invalid with length 1, so a truncated tail is
  // counted byte by byte.
  if (left < n) return invalid(1);
  if (at(1) < lo || at(1) > hi) return invalid(1);
  for (std::size_t i = 1; i < n; ++i) {
    if (!IsContinuation(at(i))) return invalid(1);
    c = (c << 6) | (at(i) & 0x3F);
  }
  if (len != nullptr) *len = n;
  if (valid != nullptr) *valid = true;
  return c;
}

void AppendRune(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF are written as U+FFFD, the bytes EF BF BD, so the output
  // is always valid UTF-8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsValidUTF8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    // ASCII bytes are skipped without decoding, which is the common case.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t len = 0;
    bool valid = true;
    DecodeRune(s, pos, &len, &valid);
    if (!valid) return false;
    pos += len;
  }
  return true;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // ASCII counts one per byte, without decoding.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      ++count;
      continue;
    }
    std::size_t len = 0;
    // Invalid bytes come back with length 1 and are counted as one rune each. DecodeRune's
    // length-0 case cannot happen here because pos < s.size().
    DecodeRune(s, pos, &len);
    pos += len;
    ++count;
  }
  return count;
}

}  // namespace tolvane::base
