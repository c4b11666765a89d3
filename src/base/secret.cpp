#include "base/secret.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/text.h"

namespace tolvane::base {

namespace {

// How many %q layers over a text are looked into: an error quoting a server's answer, and a
// record or another error quoting that error.
constexpr int kQuoteLayers = 2;

constexpr std::size_t kMaxDecimalDigits = 7;  // U+10FFFF is 1114111
constexpr std::size_t kMaxHexDigits = 6;

// The longest spelling of one character, under kQuoteLayers %q layers: an ASCII character as
// "&#0000043;" (10 bytes; "\\\\u002B" is 9), a character past U+FFFF as a pair of \u escapes,
// each of whose backslashes two layers make four (18 bytes).
constexpr std::size_t kLongestAsciiSpelling = 10;
constexpr std::size_t kLongestSpelling = 18;

// Positions in a text; rarely more than two at once.
using Ends = std::vector<std::size_t>;

void AddEnd(Ends& ends, std::size_t end) {
  if (std::find(ends.begin(), ends.end(), end) == ends.end()) ends.push_back(end);
}

// A text as bytes: the plain text itself.
class PlainStream {
 public:
  explicit PlainStream(std::string_view text) : text_(text) {}
  std::size_t size() const { return text_.size(); }
  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(text_[i]); }
  bool boundary(std::size_t) const { return false; }
  std::size_t begin(std::size_t i) const { return i; }
  std::size_t end(std::size_t i) const { return i + 1; }

 private:
  std::string_view text_;
};

// One byte of a text read under %q layers: the byte, whether it is a layer's own quote (which
// ends a quoted string and so is never part of a secret), and the bytes of the text it stands
// for.
struct Cell {
  unsigned char byte;
  bool boundary;
  std::uint32_t begin;
  std::uint32_t end;
};

// A text read under one or more %q layers.
class CellStream {
 public:
  std::size_t size() const { return cells_.size(); }
  unsigned char byte(std::size_t i) const { return cells_[i].byte; }
  bool boundary(std::size_t i) const { return cells_[i].boundary; }
  std::size_t begin(std::size_t i) const { return cells_[i].begin; }
  std::size_t end(std::size_t i) const { return cells_[i].end; }
  bool HasEscape() const {
    return std::any_of(cells_.begin(), cells_.end(),
                       [](const Cell& c) { return !c.boundary && c.byte == '\\'; });
  }

  std::vector<Cell> cells_;
};

// Reads count hex digits at i; false when one is not a hex digit or the text ends first. A text
// that ends amid digits that were good so far sets *ran_out when given (a partial spelling).
template <typename S>
bool ReadHex(const S& s, std::size_t i, std::size_t count, std::uint32_t* value,
             bool* ran_out = nullptr) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (i + k >= s.size()) {
      if (ran_out != nullptr) *ran_out = true;
      return false;
    }
    if (s.boundary(i + k)) return false;
    int d = HexDigitValue(static_cast<char>(s.byte(i + k)));
    if (d < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  *value = v;
  return true;
}

// The text s with one more %q layer taken off: escapes become the bytes they stand for, and an
// unescaped quote is a boundary. What is no valid escape stays as it is.
template <typename S>
CellStream Unquote(const S& s) {
  CellStream out;
  out.cells_.reserve(s.size());
  const std::size_t n = s.size();
  auto cell = [&](unsigned char b, bool boundary, std::size_t from, std::size_t to) {
    out.cells_.push_back({b, boundary, static_cast<std::uint32_t>(s.begin(from)),
                          static_cast<std::uint32_t>(s.end(to))});
  };
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s.byte(i);
    if (s.boundary(i) || b == '"') {
      cell(b, true, i, i);
      ++i;
      continue;
    }
    std::string decoded;
    std::size_t len = 0;
    if (b == '\\' && i + 1 < n && !s.boundary(i + 1)) {
      static constexpr std::string_view kFrom = "\\\"abfnrtv";
      static constexpr std::string_view kTo = "\\\"\a\b\f\n\r\t\v";
      const unsigned char e = s.byte(i + 1);
      std::uint32_t v = 0;
      if (auto at = kFrom.find(static_cast<char>(e)); at != std::string_view::npos) {
        decoded = kTo[at];
        len = 2;
      } else if (e == 'x' && ReadHex(s, i + 2, 2, &v)) {
        decoded = static_cast<char>(v);
        len = 4;
      } else if (e == 'u' && ReadHex(s, i + 2, 4, &v)) {
        AppendRune(decoded, v);
        len = 6;
      } else if (e == 'U' && ReadHex(s, i + 2, 8, &v) && v <= 0x10FFFF) {
        AppendRune(decoded, v);
        len = 10;
      }
    }
    if (len == 0) {
      cell(b, false, i, i);
      ++i;
      continue;
    }
    for (char c : decoded) cell(static_cast<unsigned char>(c), false, i, i + len - 1);
    i += len;
  }
  return out;
}

// Whether c can continue a form-encoded value (what encoders leave as it is, "%" and "+").
bool IsFormValueChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~%+*").find(static_cast<char>(c)) != std::string_view::npos;
}

// Finds the spellings of secrets in one stream.
template <typename S>
class Matcher {
 public:
  // complete: s holds the whole text, not only its beginning.
  Matcher(const S& s, bool complete) : s_(s), complete_(complete) {}

  // Where the spellings of the secret that begin at pos end (none: no occurrence there).
  // partial() tells afterwards whether a spelling ran into the end of the stream unfinished.
  Ends MatchFrom(std::size_t pos, const SecretMask::Secret& secret) {
    partial_ = false;
    Ends cur = {pos};
    for (const SecretMask::Unit& unit : secret.units) {
      Ends next;
      for (std::size_t q : cur) {
        if (q >= s_.size()) {
          if (q > pos) partial_ = true;
          continue;
        }
        if (!s_.boundary(q)) UnitEnds(q, unit, next);
      }
      cur.swap(next);
      if (cur.empty()) break;
    }
    return cur;
  }
  bool partial() const { return partial_; }

  // Whether [a, e) stands as a whole value: the whole text, the content of a quoted string
  // between its own quotes, or a form value.
  bool StandsAsValue(std::size_t a, std::size_t e) {
    if (a == 0 && e == s_.size()) return complete_;
    if (a == 0) return false;
    if (!s_.boundary(a - 1) && s_.byte(a - 1) == '=' &&
        (e == s_.size() || s_.boundary(e) || !IsFormValueChar(s_.byte(e)))) {
      return true;
    }
    if (!strings_) strings_ = QuotedStrings();
    auto it = std::lower_bound(strings_->begin(), strings_->end(),
                               std::pair<std::size_t, std::size_t>(a - 1, 0));
    return it != strings_->end() && it->first == a - 1 && it->second == e;
  }

 private:
  // The quoted strings of the stream, as (opening quote, closing quote) pairs in order: a quote
  // opens a string, a backslash inside one escapes the next byte, and a quote ends it. A layer's
  // boundary ends every string that is open.
  std::vector<std::pair<std::size_t, std::size_t>> QuotedStrings() const {
    constexpr std::size_t kNone = std::string_view::npos;
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t open = kNone;
    for (std::size_t i = 0; i < s_.size(); ++i) {
      if (s_.boundary(i)) {
        open = kNone;
      } else if (s_.byte(i) == '"') {
        if (open != kNone) {
          out.emplace_back(open, i);
          open = kNone;
        } else {
          open = i;
        }
      } else if (open != kNone && s_.byte(i) == '\\') {
        ++i;
      }
    }
    return out;
  }

  bool IsByte(std::size_t i, unsigned char b) const {
    return i < s_.size() && !s_.boundary(i) && s_.byte(i) == b;
  }

  // The length of the JSON escape at i if it spells code point cp; 0 if not.
  std::size_t JsonEscape(std::size_t i, char32_t cp) {
    if (i + 1 >= s_.size()) {
      partial_ = true;
      return 0;
    }
    if (s_.boundary(i + 1)) return 0;
    static constexpr std::string_view kFrom = "\"\\/bfnrt";
    static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
    const unsigned char e = s_.byte(i + 1);
    if (auto at = kFrom.find(static_cast<char>(e)); at != std::string_view::npos) {
      return static_cast<unsigned char>(kTo[at]) == cp ? 2 : 0;
    }
    if (e != 'u') return 0;
    std::uint32_t high = 0;
    if (!HexPrefix(i + 2, 4, &high)) return 0;
    if (high < 0xD800 || high > 0xDBFF) return high == cp ? 6 : 0;
    if (cp < 0x10000) return 0;
    // A pair: the high surrogate, then "\u" and the low one.
    std::uint32_t low = 0;
    if (i + 6 >= s_.size()) {
      partial_ = true;
      return 0;
    }
    if (!IsByte(i + 6, '\\')) return 0;
    if (i + 7 >= s_.size()) {
      partial_ = true;
      return 0;
    }
    if (!IsByte(i + 7, 'u') || !HexPrefix(i + 8, 4, &low) || low < 0xDC00 || low > 0xDFFF) {
      return 0;
    }
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00) == cp ? 12 : 0;
  }

  // count hex digits at i; a stream that ends amid them is a partial spelling.
  bool HexPrefix(std::size_t i, std::size_t count, std::uint32_t* value) {
    return ReadHex(s_, i, count, value, &partial_);
  }

  // The length of the HTML character reference at i if it spells cp; 0 if not.
  std::size_t HtmlReference(std::size_t i, char32_t cp) {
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
    if (j >= s_.size()) {
      partial_ = true;
      return 0;
    }
    if (!IsByte(j, '#')) {
      for (const auto& [name, value] : kNamed) {
        std::size_t k = 0;
        while (k < name.size() && IsByte(j + k, static_cast<unsigned char>(name[k]))) ++k;
        if (k == name.size()) {
          if (value == cp) return 1 + name.size();
        } else if (j + k >= s_.size()) {
          partial_ = true;
        }
      }
      return 0;
    }
    ++j;
    bool hex = IsByte(j, 'x') || IsByte(j, 'X');
    if (hex) ++j;
    const std::size_t max_digits = hex ? kMaxHexDigits : kMaxDecimalDigits;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; digits <= max_digits; ++digits, ++j) {
      if (j >= s_.size()) {
        partial_ = true;
        return 0;
      }
      if (s_.boundary(j)) return 0;
      const unsigned char c = s_.byte(j);
      if (c == ';') break;
      int d = hex ? HexDigitValue(static_cast<char>(c)) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d < 0 || digits == max_digits) return 0;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (digits == 0) return 0;
    return value == cp ? j + 1 - i : 0;
  }

  // Adds to ends where a spelling of unit that begins at p ends.
  void UnitEnds(std::size_t p, const SecretMask::Unit& unit, Ends& ends) {
    const unsigned char first = s_.byte(p);
    if (unit.valid && first == '\\') {
      if (std::size_t len = JsonEscape(p, unit.code_point); len > 0) AddEnd(ends, p + len);
    }
    if (unit.valid && first == '&') {
      if (std::size_t len = HtmlReference(p, unit.code_point); len > 0) AddEnd(ends, p + len);
    }
    // Byte by byte: each byte as itself or percent-encoded, a blank also as "+".
    Ends cur = {p};
    for (unsigned char b : unit.bytes) {
      Ends next;
      for (std::size_t q : cur) {
        if (q >= s_.size()) {
          partial_ = true;
          continue;
        }
        if (s_.boundary(q)) continue;
        const unsigned char c = s_.byte(q);
        if (c == b || (b == ' ' && c == '+')) AddEnd(next, q + 1);
        std::uint32_t v = 0;
        if (c == '%' && HexPrefix(q + 1, 2, &v) && v == b) AddEnd(next, q + 3);
      }
      cur.swap(next);
      if (cur.empty()) return;
    }
    for (std::size_t q : cur) AddEnd(ends, q);
  }

  const S& s_;
  bool complete_;
  bool partial_ = false;
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> strings_;
};

// Whether an occurrence of secret can begin with byte b.
bool CanBegin(const SecretMask::Secret& secret, unsigned char b) {
  const SecretMask::Unit& first = secret.units.front();
  return b == static_cast<unsigned char>(first.bytes.front()) || b == '%' || b == '\\' ||
         b == '&' || (b == '+' && first.bytes == " ");
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

// Adds the text spans that the secrets' occurrences in one stream take.
template <typename S>
void CollectSpans(const S& s, bool complete, const std::vector<SecretMask::Secret>& secrets,
                  std::vector<Span>& spans) {
  Matcher<S> matcher(s, complete);
  for (const SecretMask::Secret& secret : secrets) {
    for (std::size_t pos = 0; pos < s.size(); ++pos) {
      if (s.boundary(pos) || !CanBegin(secret, s.byte(pos))) continue;
      Ends ends = matcher.MatchFrom(pos, secret);
      std::optional<std::size_t> end;
      for (std::size_t e : ends) {
        if (e > pos && (!secret.short_value || matcher.StandsAsValue(pos, e)) &&
            (!end || e > *end)) {
          end = e;
        }
      }
      if (!end) continue;
      spans.push_back({s.begin(pos), s.end(*end - 1)});
      pos = *end - 1;
    }
  }
}

// Where in the stream a spelling begins that runs into its end unfinished, from the text
// position from on; npos if none.
template <typename S>
std::size_t PartialStart(const S& s, const std::vector<SecretMask::Secret>& secrets,
                         std::size_t from, std::size_t window) {
  std::size_t found = std::string_view::npos;
  Matcher<S> matcher(s, false);
  for (const SecretMask::Secret& secret : secrets) {
    const std::size_t first = s.size() > window ? s.size() - window : 0;
    for (std::size_t pos = first; pos < s.size(); ++pos) {
      if (s.boundary(pos) || s.begin(pos) < from || s.begin(pos) >= found ||
          !CanBegin(secret, s.byte(pos))) {
        continue;
      }
      (void)matcher.MatchFrom(pos, secret);
      if (matcher.partial()) found = s.begin(pos);
    }
  }
  return found;
}

// Calls f with the text read under 0, 1, ... kQuoteLayers %q layers. A layer is read only
// when the one below holds an escape: without one it could find nothing new.
template <typename F>
void ForEachLayer(std::string_view text, F f) {
  PlainStream plain(text);
  f(plain);
  if (text.find('\\') == std::string_view::npos) return;
  CellStream layer = Unquote(plain);
  for (int i = 1;; ++i) {
    f(layer);
    if (i == kQuoteLayers || !layer.HasEscape()) return;
    layer = Unquote(layer);
  }
}

// complete: text is the whole text, not only its beginning.
std::vector<Span> FindSpans(std::string_view text, bool complete,
                            const std::vector<SecretMask::Secret>& secrets) {
  std::vector<Span> spans;
  ForEachLayer(text, [&](const auto& stream) { CollectSpans(stream, complete, secrets, spans); });
  // Occurrences found in more than one layer, or overlapping ones, become one.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.begin < merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

std::vector<SecretMask::Unit> Units(std::string_view s) {
  std::vector<SecretMask::Unit> units;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t len = 0;
    bool valid = true;
    char32_t cp = DecodeRune(s, pos, &len, &valid);
    units.push_back({cp, valid, std::string(s.substr(pos, len))});
    pos += len;
  }
  return units;
}

}  // namespace

void SecretMask::Add(std::string_view secret) {
  if (secret.empty()) return;
  for (const Secret& known : secrets_) {
    if (known.text == secret) return;
  }
  std::vector<Unit> units = Units(secret);
  const bool short_value = units.size() < kMinSecretChars;
  secrets_.push_back({std::string(secret), std::move(units), short_value});
}

std::string SecretMask::Apply(std::string_view text) const { return Apply(text, text.size()); }

std::string SecretMask::Apply(std::string_view text, std::size_t limit) const {
  const bool cut = limit < text.size();
  if (!cut) limit = text.size();
  if (secrets_.empty()) return std::string(text.substr(0, limit));
  // An occurrence that begins before the cut ends within LongestSpelling() bytes past it; what
  // lies further is never looked at.
  const std::size_t longest = LongestSpelling();
  const std::string_view seen = text.substr(0, limit + std::min(text.size() - limit, longest));
  // The stream positions are 32-bit; a text this long is never a record or an error.
  if (seen.size() >= std::numeric_limits<std::uint32_t>::max()) return std::string(kRedacted);
  const std::vector<Span> spans = FindSpans(seen, seen.size() == text.size(), secrets_);
  std::string out;
  std::size_t pos = 0;
  for (const Span& span : spans) {
    if (span.begin >= limit) break;
    out.append(text.substr(pos, span.begin - pos));
    out.append(kRedacted);
    pos = span.end;
  }
  if (pos >= limit) return out;
  std::size_t keep = limit;
  if (cut) {
    ForEachLayer(text.substr(0, limit), [&](const auto& stream) {
      keep = std::min(keep, PartialStart(stream, secrets_, pos, longest));
    });
  }
  out.append(text.substr(pos, keep - pos));
  return out;
}

Error SecretMask::Apply(const Error& error) const {
  if (secrets_.empty()) return error;
  std::string masked = Apply(error.text());
  if (masked == error.text()) return error;
  return Error(std::move(masked));
}

std::size_t SecretMask::LongestSpelling() const {
  std::size_t longest = 0;
  for (const Secret& secret : secrets_) {
    std::size_t n = 0;
    for (const Unit& unit : secret.units) {
      n += unit.bytes.size() == 1 ? kLongestAsciiSpelling : kLongestSpelling;
    }
    longest = std::max(longest, n);
  }
  return longest;
}

void SecretSet::Add(std::string_view secret) {
  if (secret.empty()) return;
  std::lock_guard lock(mu_);
  auto next = std::make_shared<SecretMask>(mask_ ? *mask_ : SecretMask());
  next->Add(secret);
  mask_ = std::move(next);
}

std::shared_ptr<const SecretMask> SecretSet::Mask() const {
  static const auto kNone = std::make_shared<const SecretMask>();
  std::lock_guard lock(mu_);
  return mask_ ? mask_ : kNone;
}

}  // namespace tolvane::base
