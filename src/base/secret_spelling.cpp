#include "base/secret_spelling.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "base/text.h"

namespace tolvane::base::masking {

namespace {

constexpr std::size_t kMaxDecimalDigits = 7;  // U+10FFFF is 1114111
constexpr std::size_t kMaxHexDigits = 6;

// Whether the stream has run out at i: its end, or an escape there that its end cut short.
template <typename S>
bool RanOut(const S& s, std::size_t i) {
  return i >= s.known();
}

template <typename S>
bool IsByte(const S& s, std::size_t i, unsigned char b) {
  return !RanOut(s, i) && !s.boundary(i) && s.byte(i) == b;
}

// Reads count hex digits at i into *value; false when one is no hex digit or the stream runs
// out first. Running out amid digits that were good so far sets *ran_out: a spelling is left
// unfinished.
template <typename S>
bool ReadHex(const S& s, std::size_t i, std::size_t count, std::uint32_t* value, bool* ran_out) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (RanOut(s, i + k)) {
      *ran_out = true;
      return false;
    }
    if (s.boundary(i + k)) return false;
    const int d = HexDigitValue(static_cast<char>(s.byte(i + k)));
    if (d < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  *value = v;
  return true;
}

// A %q escape at i (a backslash): its length and the bytes it stands for, or what it could
// still spell where the stream's end cuts it short. Length 0: no escape.
template <typename S>
std::size_t ReadQuoteEscape(const S& s, std::size_t i, std::string& decoded, Unfinished& cut) {
  if (RanOut(s, i + 1)) {
    cut = Unfinished::kByte;  // "\x" may come
    return 0;
  }
  if (s.boundary(i + 1)) return 0;
  static constexpr std::string_view kFrom = "\\\"abfnrtv";
  static constexpr std::string_view kTo = "\\\"\a\b\f\n\r\t\v";
  const unsigned char e = s.byte(i + 1);
  if (auto at = kFrom.find(static_cast<char>(e)); at != std::string_view::npos) {
    decoded = kTo[at];
    return 2;
  }
  const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
  if (digits == 0) return 0;
  std::uint32_t v = 0;
  bool ran_out = false;
  if (!ReadHex(s, i + 2, digits, &v, &ran_out)) {
    // Even a \u or \U escape may still stand for "%" or a backslash, which begin a spelling of
    // any byte in this layer or the next.
    if (ran_out) cut = Unfinished::kByte;
    return 0;
  }
  if (e == 'x') {
    decoded = static_cast<char>(v);
  } else if (v <= 0x10FFFF) {
    AppendRune(decoded, v);
  } else {
    return 0;
  }
  return 2 + digits;
}

template <typename S>
CellStream UnquoteStream(const S& s, bool cut_off) {
  CellStream out;
  out.cells_.reserve(s.size());
  const std::size_t n = s.size();
  auto cell = [&](unsigned char b, bool boundary, Unfinished pending, std::size_t from,
                  std::size_t to) {
    out.cells_.push_back({b, boundary, pending, static_cast<std::uint32_t>(s.begin(from)),
                          static_cast<std::uint32_t>(s.end(to))});
  };
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s.byte(i);
    if (s.pending(i) != Unfinished::kNone) {
      cell(0, false, s.pending(i), i, n - 1);
      break;
    }
    if (s.boundary(i) || b == '"') {
      cell(b, true, Unfinished::kNone, i, i);
      ++i;
      continue;
    }
    std::string decoded;
    Unfinished cut = Unfinished::kNone;
    const std::size_t len = b == '\\' ? ReadQuoteEscape(s, i, decoded, cut) : 0;
    if (cut != Unfinished::kNone && cut_off) {
      // Only the stream's end cuts an escape short: it takes the rest.
      cell(0, false, cut, i, n - 1);
      break;
    }
    if (len == 0) {
      cell(b, false, Unfinished::kNone, i, i);
      ++i;
      continue;
    }
    for (char c : decoded)
      cell(static_cast<unsigned char>(c), false, Unfinished::kNone, i, i + len - 1);
    i += len;
  }
  return out;
}

// A JSON escape at i: \/ \" \\ \b \f \n \r \t, \uXXXX, or a pair of them past U+FFFF.
template <typename S>
void ReadJsonEscape(const S& s, std::size_t i, Tokens& out) {
  if (RanOut(s, i + 1)) {
    out.unfinished = Unfinished::kChar;
    return;
  }
  if (s.boundary(i + 1)) return;
  static constexpr std::string_view kFrom = "\"\\/bfnrt";
  static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
  const unsigned char e = s.byte(i + 1);
  if (auto at = kFrom.find(static_cast<char>(e)); at != std::string_view::npos) {
    out.Add(2, true, static_cast<unsigned char>(kTo[at]));
    return;
  }
  if (e != 'u') return;
  std::uint32_t high = 0;
  bool ran_out = false;
  if (!ReadHex(s, i + 2, 4, &high, &ran_out)) {
    if (ran_out) out.unfinished = Unfinished::kChar;
    return;
  }
  if (high < 0xD800 || high > 0xDBFF) {
    out.Add(6, true, high);
    return;
  }
  // A pair: the high surrogate, then "\u" and the low one.
  if (RanOut(s, i + 6) || (IsByte(s, i + 6, '\\') && RanOut(s, i + 7))) {
    out.unfinished = Unfinished::kWide;
    return;
  }
  if (!IsByte(s, i + 6, '\\') || !IsByte(s, i + 7, 'u')) return;
  std::uint32_t low = 0;
  if (!ReadHex(s, i + 8, 4, &low, &ran_out)) {
    if (ran_out) out.unfinished = Unfinished::kWide;
    return;
  }
  if (low < 0xDC00 || low > 0xDFFF) return;
  out.Add(12, true, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

// An HTML character reference at i: &#NNN;, &#xHHH;, or one of the named ones.
template <typename S>
void ReadHtmlReference(const S& s, std::size_t i, Tokens& out) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 9> kNamed = {{
      {"lt;", '<'},
      {"gt;", '>'},
      {"amp;", '&'},
      {"quot;", '"'},
      {"apos;", '\''},
      {"LT;", '<'},
      {"GT;", '>'},
      {"AMP;", '&'},
      {"QUOT;", '"'},
  }};
  std::size_t j = i + 1;
  if (RanOut(s, j)) {
    out.unfinished = Unfinished::kChar;
    return;
  }
  if (!IsByte(s, j, '#')) {
    for (const auto& [name, value] : kNamed) {
      std::size_t k = 0;
      while (k < name.size() && IsByte(s, j + k, static_cast<unsigned char>(name[k]))) ++k;
      if (k == name.size()) {
        out.Add(1 + name.size(), true, value);
        return;
      }
      if (RanOut(s, j + k)) out.unfinished = Unfinished::kChar;
    }
    return;
  }
  ++j;
  const bool hex = IsByte(s, j, 'x') || IsByte(s, j, 'X');
  if (hex) ++j;
  const std::size_t max_digits = hex ? kMaxHexDigits : kMaxDecimalDigits;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (; digits <= max_digits; ++digits, ++j) {
    if (RanOut(s, j)) {
      out.unfinished = Unfinished::kChar;
      return;
    }
    if (s.boundary(j)) return;
    const unsigned char c = s.byte(j);
    if (c == ';') break;
    const int d = hex ? HexDigitValue(static_cast<char>(c)) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0 || digits == max_digits) return;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (digits > 0) out.Add(j + 1 - i, true, value);
}

template <typename S>
Tokens ReadStreamTokens(const S& s, std::size_t i) {
  Tokens out;
  if (s.pending(i) != Unfinished::kNone) {
    out.unfinished = s.pending(i);
    return out;
  }
  const unsigned char c = s.byte(i);
  out.Add(1, false, c);
  if (c == '+') {
    out.Add(1, false, ' ');
  } else if (c == '%') {
    std::uint32_t v = 0;
    bool ran_out = false;
    if (ReadHex(s, i + 1, 2, &v, &ran_out)) {
      out.Add(3, false, v);
    } else if (ran_out) {
      out.unfinished = Unfinished::kByte;
    }
  } else if (c == '\\') {
    ReadJsonEscape(s, i, out);
  } else if (c == '&') {
    ReadHtmlReference(s, i, out);
  }
  return out;
}

}  // namespace

const Cell* CellStream::Holding(std::size_t b) const {
  // The last position that begins at b or before it; the bytes of one escape share its range.
  auto after = std::upper_bound(cells_.begin(), cells_.end(), b,
                                [](std::size_t x, const Cell& c) { return x < c.begin; });
  if (after == cells_.begin() || b >= std::prev(after)->end) return nullptr;
  return &*std::prev(after);
}

std::size_t CellStream::Start(std::size_t b) const {
  const Cell* cell = Holding(b);
  return cell != nullptr ? cell->begin : b;
}

std::size_t CellStream::End(std::size_t e) const {
  const Cell* cell = e > 0 ? Holding(e - 1) : nullptr;
  return cell != nullptr ? cell->end : e;
}

bool CellStream::HasEscape() const {
  return std::any_of(cells_.begin(), cells_.end(), [](const Cell& c) {
    return !c.boundary && c.pending == Unfinished::kNone && c.byte == '\\';
  });
}

CellStream Unquote(const PlainStream& s, bool cut_off) { return UnquoteStream(s, cut_off); }
CellStream Unquote(const CellStream& s, bool cut_off) { return UnquoteStream(s, cut_off); }

Tokens ReadTokens(const PlainStream& s, std::size_t i) { return ReadStreamTokens(s, i); }
Tokens ReadTokens(const CellStream& s, std::size_t i) { return ReadStreamTokens(s, i); }

bool IsFormValueChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~%+*").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace tolvane::base::masking
