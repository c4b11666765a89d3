#include "base/secret.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/text.h"

namespace tolvane::base {

// How a secret is matched: a spelling of it is a sequence of tokens, each spelling one byte of
// it (the byte itself, %XX, "+" for a blank) or one character (a JSON escape, an HTML
// reference). The bytes of the secret matched so far are a state 0..size; a set of states is a
// bitset, and one token moves every state of a set at once: a token spelling byte b takes each
// state i whose byte is b to i + 1, a token spelling character c each state where c begins to
// the state after it. So a pass reads each position of a text once, and a token there costs an
// operation per 64 states: the time grows with the text, never with the text times the length
// of a spelling, as it would for a matcher that starts again at every position.
struct SecretMask::Secret {
  using Word = std::uint64_t;

  // A character of the secret that an escape or a reference can spell, with the states where it
  // begins.
  struct Char {
    char32_t code_point;
    unsigned length;   // its UTF-8 bytes
    std::size_t mask;  // offset of its states in char_masks
  };

  std::string text;
  bool short_value = false;      // fewer than kMinSecretChars characters
  std::size_t longest = 0;       // the most bytes one occurrence takes in a text
  std::size_t size = 0;          // bytes; the states are 0..size
  std::size_t words = 0;         // words of a set of states
  std::vector<Word> byte_masks;  // 256 sets: the states whose next byte is b
  std::vector<Char> chars;       // in code point order
  std::vector<Word> char_masks;
  std::vector<Word> char_starts;  // states where a character (a valid code point) begins
  std::vector<Word> wide_starts;  // states where a character past U+FFFF begins
  std::vector<Word> inner;        // states 1..size-1: within the secret
  std::vector<Word> unfinished;   // states 0..size-1: the secret not yet spelled whole

  const Word* ByteMask(unsigned char b) const { return byte_masks.data() + b * words; }
  const Char* FindChar(char32_t cp) const {
    auto it = std::lower_bound(chars.begin(), chars.end(), cp,
                               [](const Char& c, char32_t v) { return c.code_point < v; });
    return it != chars.end() && it->code_point == cp ? &*it : nullptr;
  }
};

namespace {

using Word = SecretMask::Secret::Word;
using Secrets = std::vector<std::shared_ptr<const SecretMask::Secret>>;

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

// The longest token in a stream (a pair of \u escapes), and so how many positions ahead or back
// a pass must remember: a ring of them, its size a power of two to be cheap to index.
constexpr std::size_t kLongestToken = 12;
constexpr std::size_t kRing = 16;
static_assert(kRing > kLongestToken && (kRing & (kRing - 1)) == 0);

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

// Where a stream ends amid a token that begins at a position, what the token could still
// spell: any byte (a "%" and at most one hex digit), a character (a JSON escape or an HTML
// reference), or only a character past U+FFFF (a pair of \u escapes after its first half).
enum class Unfinished : std::uint8_t { kNone, kByte, kChar, kWide };

// The complete tokens that begin at a position: the byte itself always, at most one other
// spelling of a byte ("+" or %XX), at most one of a character.
struct Tokens {
  struct Token {
    std::uint8_t length;
    bool code_point;  // value is a code point; else a byte
    char32_t value;
  };
  std::array<Token, 3> token;
  std::size_t count = 0;
  Unfinished unfinished = Unfinished::kNone;

  void Add(std::size_t length, bool code_point, char32_t value) {
    token[count++] = {static_cast<std::uint8_t>(length), code_point, value};
  }
};

template <typename S>
bool IsByte(const S& s, std::size_t i, unsigned char b) {
  return i < s.size() && !s.boundary(i) && s.byte(i) == b;
}

// A JSON escape at i: \/ \" \\ \b \f \n \r \t, \uXXXX, or a pair of them past U+FFFF.
template <typename S>
void ReadJsonEscape(const S& s, std::size_t i, Tokens& out) {
  if (i + 1 >= s.size()) {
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
  std::uint32_t low = 0;
  if (i + 6 >= s.size() || (IsByte(s, i + 6, '\\') && i + 7 >= s.size())) {
    out.unfinished = Unfinished::kWide;
    return;
  }
  if (!IsByte(s, i + 6, '\\') || !IsByte(s, i + 7, 'u')) return;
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
  if (j >= s.size()) {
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
      if (j + k >= s.size()) out.unfinished = Unfinished::kChar;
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
    if (j >= s.size()) {
      out.unfinished = Unfinished::kChar;
      return;
    }
    if (s.boundary(j)) return;
    const unsigned char c = s.byte(j);
    if (c == ';') break;
    int d = hex ? HexDigitValue(static_cast<char>(c)) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0 || digits == max_digits) return;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (digits > 0) out.Add(j + 1 - i, true, value);
}

// The tokens that begin at i, which must be a position of the stream that is no boundary.
template <typename S>
Tokens ReadTokens(const S& s, std::size_t i) {
  Tokens out;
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

// Sets of states, each width.size() words long. The width of a secret of up to 63 bytes, the
// usual kind, is one word known when compiling, so that its sets are single words.
struct OneWord {
  static constexpr std::size_t size() { return 1; }
};
struct Words {
  std::size_t words;
  std::size_t size() const { return words; }
};

// Calls f with the width of the secret's sets.
template <typename F>
void WithWidth(const SecretMask::Secret& secret, F f) {
  if (secret.words == 1) {
    f(OneWord{});
  } else {
    f(Words{secret.words});
  }
}

bool HasBit(const Word* set, std::size_t bit) { return (set[bit / 64] >> (bit % 64)) & 1; }
void SetBit(Word* set, std::size_t bit) { set[bit / 64] |= Word{1} << (bit % 64); }

template <typename Width>
bool Any(const Word* set, Width width) {
  const std::size_t words = width.size();
  return std::any_of(set, set + words, [](Word w) { return w != 0; });
}

template <typename Width>
void Or(Word* to, const Word* from, Width width) {
  const std::size_t words = width.size();
  for (std::size_t w = 0; w < words; ++w) to[w] |= from[w];
}

// to |= (from & mask) << shift: the states of from that mask lets through, moved on by shift.
template <typename Width>
void OrAdvanced(Word* to, const Word* from, const Word* mask, unsigned shift, Width width) {
  const std::size_t words = width.size();
  Word carry = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const Word v = from[w] & mask[w];
    to[w] |= (v << shift) | carry;
    carry = v >> (64 - shift);
  }
}

// to |= (from >> shift) & mask: the states of mask from which shift more lead into from.
template <typename Width>
void OrReceded(Word* to, const Word* from, const Word* mask, unsigned shift, Width width) {
  const std::size_t words = width.size();
  for (std::size_t w = 0; w < words; ++w) {
    Word v = from[w] >> shift;
    if (w + 1 < words) v |= from[w + 1] << (64 - shift);
    to[w] |= v & mask[w];
  }
}

// Whether a state of from that mask lets through leads, by shift, into a state of to.
template <typename Width>
bool Joins(const Word* from, const Word* mask, const Word* to, unsigned shift, Width width) {
  const std::size_t words = width.size();
  for (std::size_t w = 0; w < words; ++w) {
    Word v = to[w] >> shift;
    if (w + 1 < words) v |= to[w + 1] << (64 - shift);
    if ((from[w] & mask[w] & v) != 0) return true;
  }
  return false;
}

template <typename Width>
bool Meet(const Word* a, const Word* b, const Word* c, Width width) {
  const std::size_t words = width.size();
  for (std::size_t w = 0; w < words; ++w) {
    if ((a[w] & b[w] & c[w]) != 0) return true;
  }
  return false;
}

// Calls f(length, mask, shift) for each token at i that spells a byte or a character of the
// secret: the states it applies to, and how far it moves them. Returns what the stream's end
// leaves unfinished at i.
template <typename S, typename F>
Unfinished EachToken(const S& s, const SecretMask::Secret& secret, std::size_t i, F f) {
  const Tokens tokens = ReadTokens(s, i);
  for (std::size_t k = 0; k < tokens.count; ++k) {
    const Tokens::Token& t = tokens.token[k];
    if (!t.code_point) {
      f(t.length, secret.ByteMask(static_cast<unsigned char>(t.value)), 1u);
    } else if (const SecretMask::Secret::Char* c = secret.FindChar(t.value)) {
      f(t.length, secret.char_masks.data() + c->mask, c->length);
    }
  }
  return tokens.unfinished;
}

// The states from which the rest of the secret is spelled from position p on (the set's bit i:
// the secret's bytes from i to its end begin at p; the last state always), given the sets of
// the positions after p.
template <typename S, typename Width, typename At>
void Suffixes(const S& s, const SecretMask::Secret& secret, Width width, std::size_t p, Word* out,
              At at) {
  std::fill(out, out + width.size(), Word{0});
  SetBit(out, secret.size);
  if (p >= s.size() || s.boundary(p)) return;
  EachToken(s, secret, p, [&](std::size_t length, const Word* mask, unsigned shift) {
    OrReceded(out, at(p + length), mask, shift, width);
  });
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

// Collects the stream's runs of positions that occurrences take as text spans: a run ends where
// no occurrence goes on past it, so that occurrences side by side stay apart and overlapping
// ones become one.
template <typename S>
class Runs {
 public:
  Runs(const S& s, std::vector<Span>& spans) : s_(s), spans_(spans) {}
  // Position x in order: whether an occurrence takes it, and whether one takes x - 1 too.
  void At(std::size_t x, bool taken, bool joined) {
    if (open_ && (!taken || !joined)) Close(x);
    if (taken && !open_) {
      open_ = true;
      first_ = x;
    }
  }
  void Close(std::size_t x) {
    if (!open_) return;
    spans_.push_back({s_.begin(first_), s_.end(x - 1)});
    open_ = false;
  }

 private:
  const S& s_;
  std::vector<Span>& spans_;
  bool open_ = false;
  std::size_t first_ = 0;
};

// How many positions a pass keeps the sets of at once; the blocks of a long text are
// recomputed from checkpoints, so memory grows with the square root of the text only.
std::size_t BlockSize(std::size_t positions) {
  std::size_t k = 1024;
  while (k * k < positions * kRing) k *= 2;
  return std::min(k, positions);
}

// Adds the spans of every occurrence of a secret in one stream, in time proportional to the
// stream. A position lies on an occurrence where a token there leads from a state reached from
// some start (forward pass) to one from which the secret is spelled to its end (backward pass).
// The backward pass runs first and keeps checkpoints; the forward pass recomputes its sets one
// block at a time.
template <typename S, typename Width>
void CollectOccurrences(const S& s, const SecretMask::Secret& secret, Width width,
                        std::vector<Span>& spans) {
  const std::size_t n = s.size();
  const std::size_t words = width.size();
  const std::size_t positions = n + 1;
  const std::size_t block = BlockSize(positions);
  const std::size_t blocks = (positions + block - 1) / block;
  const std::size_t checkpoint_words = kRing * words;

  std::vector<Word> ring(kRing * words);
  auto in_ring = [&](std::size_t p) { return ring.data() + (p % kRing) * words; };
  std::vector<Word> checkpoints(blocks * checkpoint_words);
  bool any_start = false;
  for (std::size_t p = positions; p-- > 0;) {
    Suffixes(s, secret, width, p, in_ring(p), in_ring);
    any_start = any_start || HasBit(in_ring(p), 0);
    if (p % block == 0) {
      Word* to = checkpoints.data() + (p / block) * checkpoint_words;
      for (std::size_t d = 0; d < kRing; ++d) std::copy_n(in_ring(p + d), words, to + d * words);
    }
  }
  if (!any_start) return;

  std::vector<Word> suffixes((block + kRing) * words);
  std::fill(ring.begin(), ring.end(), Word{0});
  std::vector<Word>& prefixes = ring;  // the forward sets of the positions ahead
  auto in_prefixes = [&](std::size_t p) { return prefixes.data() + (p % kRing) * words; };
  Runs<S> runs(s, spans);
  // The positions before it lie on an occurrence, those after the start of a token there
  // inside one.
  std::size_t taken_to = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t first = b * block;
    const std::size_t last = std::min(first + block, positions);
    auto in_block = [&](std::size_t p) { return suffixes.data() + (p - first) * words; };
    Word* after = in_block(last);
    if (b + 1 < blocks) {
      std::copy_n(checkpoints.data() + (b + 1) * checkpoint_words, checkpoint_words, after);
    } else {
      std::fill(after, after + checkpoint_words, Word{0});
    }
    for (std::size_t p = last; p-- > first;) Suffixes(s, secret, width, p, in_block(p), in_block);

    for (std::size_t x = first; x < last && x < n; ++x) {
      Word* reached = in_prefixes(x);
      SetBit(reached, 0);
      // x and x - 1 lie on one occurrence: a token of one spans them, or one passes between
      // its tokens here.
      const bool joined = x < taken_to || Meet(reached, in_block(x), secret.inner.data(), width);
      if (!s.boundary(x)) {
        EachToken(s, secret, x, [&](std::size_t length, const Word* mask, unsigned shift) {
          OrAdvanced(in_prefixes(x + length), reached, mask, shift, width);
          if (Joins(reached, mask, in_block(x + length), shift, width)) {
            taken_to = std::max(taken_to, x + length);
          }
        });
      }
      runs.At(x, x < taken_to, joined);
      std::fill(reached, reached + words, Word{0});
    }
  }
  runs.Close(n);
}

// Whether a stretch of a stream stands as a whole value: the whole text, the content of a
// quoted string between its own quotes, or a form value.
template <typename S>
class Values {
 public:
  // complete: s holds the whole text, not only its beginning.
  Values(const S& s, bool complete) : s_(s), complete_(complete) {}

  // Where a whole value can begin: the text's start, after "=", after a string's opening quote.
  template <typename F>
  void EachStart(F f) {
    if (complete_ && s_.size() > 0) f(0);
    for (std::size_t i = 0; i + 1 < s_.size(); ++i) {
      if (!s_.boundary(i) && s_.byte(i) == '=') f(i + 1);
    }
    for (const auto& [open, close] : Strings()) {
      if (open + 1 < close) f(open + 1);
    }
  }

  bool StandsAsValue(std::size_t a, std::size_t e) {
    if (a == 0 && e == s_.size()) return complete_;
    if (a == 0) return false;
    if (!s_.boundary(a - 1) && s_.byte(a - 1) == '=' &&
        (e == s_.size() || s_.boundary(e) || !IsFormValueChar(s_.byte(e)))) {
      return true;
    }
    const auto& strings = Strings();
    auto it = std::lower_bound(strings.begin(), strings.end(),
                               std::pair<std::size_t, std::size_t>(a - 1, 0));
    return it != strings.end() && it->first == a - 1 && it->second == e;
  }

 private:
  // The quoted strings of the stream, as (opening quote, closing quote) pairs in order: a quote
  // opens a string, a backslash inside one escapes the next byte, and a quote ends it. A layer's
  // boundary ends every string that is open.
  const std::vector<std::pair<std::size_t, std::size_t>>& Strings() {
    if (strings_) return *strings_;
    constexpr std::size_t kNone = std::string_view::npos;
    strings_.emplace();
    std::size_t open = kNone;
    for (std::size_t i = 0; i < s_.size(); ++i) {
      if (s_.boundary(i)) {
        open = kNone;
      } else if (s_.byte(i) == '"') {
        if (open != kNone) {
          strings_->emplace_back(open, i);
          open = kNone;
        } else {
          open = i;
        }
      } else if (open != kNone && s_.byte(i) == '\\') {
        ++i;
      }
    }
    return *strings_;
  }

  const S& s_;
  bool complete_;
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> strings_;
};

// Adds the spans where a short secret stands as a whole value. From each place a value can
// begin, one forward pass from that start alone; it ends when no state is left, within the
// secret's longest spelling.
template <typename S, typename Width>
void CollectValues(const S& s, Values<S>& values, const SecretMask::Secret& secret, Width width,
                   std::vector<Span>& spans) {
  const std::size_t words = width.size();
  std::vector<Word> ring(kRing * words);
  auto in_ring = [&](std::size_t p) { return ring.data() + (p % kRing) * words; };
  values.EachStart([&](std::size_t a) {
    std::optional<std::size_t> end;
    std::size_t live_to = a;  // the last position a state was carried to
    SetBit(in_ring(a), 0);
    for (std::size_t x = a; x <= live_to; ++x) {
      Word* reached = in_ring(x);
      if (!Any(reached, width)) continue;
      if (HasBit(reached, secret.size) && values.StandsAsValue(a, x)) end = x;
      if (x < s.size() && !s.boundary(x)) {
        EachToken(s, secret, x, [&](std::size_t length, const Word* mask, unsigned shift) {
          OrAdvanced(in_ring(x + length), reached, mask, shift, width);
          live_to = std::max(live_to, x + length);
        });
      }
      std::fill(reached, reached + words, Word{0});
    }
    if (end) spans.push_back({s.begin(a), s.end(*end - 1)});
  });
}

// Where in the stream a spelling begins that runs into its end unfinished, at text position
// from or later; npos if none. One backward pass over the stream's last window positions: the
// states from which what is left of the stream is the beginning of the rest of a spelling.
template <typename S, typename Width>
std::size_t UnfinishedStart(const S& s, const SecretMask::Secret& secret, Width width,
                            std::size_t from, std::size_t window) {
  const std::size_t n = s.size();
  const std::size_t words = width.size();
  std::vector<Word> ring(kRing * words);
  auto in_ring = [&](std::size_t p) { return ring.data() + (p % kRing) * words; };
  // At the end: some of the secret spelled, not all of it.
  std::copy_n(secret.inner.data(), words, in_ring(n));
  std::size_t found = std::string_view::npos;
  const std::size_t first = n > window ? n - window : 0;
  for (std::size_t p = n; p-- > first;) {
    Word* out = in_ring(p);
    std::fill(out, out + words, Word{0});
    if (s.boundary(p)) continue;
    const Unfinished unfinished =
        EachToken(s, secret, p, [&](std::size_t length, const Word* mask, unsigned shift) {
          OrReceded(out, in_ring(p + length), mask, shift, width);
        });
    switch (unfinished) {
      case Unfinished::kNone:
        break;
      case Unfinished::kByte:
        Or(out, secret.unfinished.data(), width);
        break;
      case Unfinished::kChar:
        Or(out, secret.char_starts.data(), width);
        break;
      case Unfinished::kWide:
        Or(out, secret.wide_starts.data(), width);
        break;
    }
    if (HasBit(out, 0) && s.begin(p) >= from) found = s.begin(p);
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
std::vector<Span> FindSpans(std::string_view text, bool complete, const Secrets& secrets) {
  std::vector<Span> spans;
  ForEachLayer(text, [&](const auto& stream) {
    using Stream = std::decay_t<decltype(stream)>;
    Values<Stream> values(stream, complete);
    for (const auto& secret : secrets) {
      WithWidth(*secret, [&](auto width) {
        if (secret->short_value) {
          CollectValues(stream, values, *secret, width, spans);
        } else {
          CollectOccurrences(stream, *secret, width, spans);
        }
      });
    }
  });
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

std::shared_ptr<const SecretMask::Secret> Compile(std::string_view text) {
  auto secret = std::make_shared<SecretMask::Secret>();
  secret->text = std::string(text);
  secret->size = text.size();
  const std::size_t words = text.size() / 64 + 1;  // states 0..size
  secret->words = words;
  secret->byte_masks.assign(256 * words, 0);
  secret->char_starts.assign(words, 0);
  secret->wide_starts.assign(words, 0);
  secret->inner.assign(words, 0);
  secret->unfinished.assign(words, 0);
  struct CharState {
    char32_t code_point;
    std::size_t state;
    unsigned length;
    bool operator<(const CharState& o) const { return code_point < o.code_point; }
  };
  std::vector<CharState> char_states;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    bool valid = true;
    const char32_t cp = DecodeRune(text, pos, &len, &valid);
    ++units;
    secret->longest += len == 1 ? kLongestAsciiSpelling : kLongestSpelling;
    if (valid) {
      char_states.push_back({cp, pos, static_cast<unsigned>(len)});
      SetBit(secret->char_starts.data(), pos);
      if (len == 4) SetBit(secret->wide_starts.data(), pos);
    }
    pos += len;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    SetBit(secret->byte_masks.data() + static_cast<unsigned char>(text[i]) * words, i);
    SetBit(secret->unfinished.data(), i);
    if (i > 0) SetBit(secret->inner.data(), i);
  }
  std::stable_sort(char_states.begin(), char_states.end());
  for (const CharState& c : char_states) {
    if (secret->chars.empty() || secret->chars.back().code_point != c.code_point) {
      secret->chars.push_back({c.code_point, c.length, secret->char_masks.size()});
      secret->char_masks.resize(secret->char_masks.size() + words);
    }
    SetBit(secret->char_masks.data() + secret->chars.back().mask, c.state);
  }
  secret->short_value = units < kMinSecretChars;
  return secret;
}

}  // namespace

Status CheckSecretLength(std::string_view what, std::string_view value) {
  if (value.size() <= kMaxSecretBytes) return {};
  return Fail(Errorf("{} is too long ({} bytes; at most {})", what, value.size(), kMaxSecretBytes));
}

void SecretMask::Add(std::string_view secret) {
  if (secret.empty()) return;
  for (const auto& known : secrets_) {
    if (known->text == secret) return;
  }
  secrets_.push_back(Compile(secret));
}

std::string SecretMask::Apply(std::string_view text) const { return Apply(text, text.size()); }

std::string SecretMask::Apply(std::string_view text, std::size_t limit, bool complete) const {
  const bool cut = limit < text.size() || !complete;
  limit = std::min(limit, text.size());
  if (secrets_.empty()) return std::string(text.substr(0, limit));
  // An occurrence that begins before the cut ends within LongestSpelling() bytes past it; what
  // lies further is never looked at.
  const std::size_t longest = LongestSpelling();
  const std::string_view seen = text.substr(0, limit + std::min(text.size() - limit, longest));
  // The stream positions are 32-bit; a text this long is never a record or an error.
  if (seen.size() >= std::numeric_limits<std::uint32_t>::max()) return std::string(kRedacted);
  const std::vector<Span> spans = FindSpans(seen, complete && seen.size() == text.size(), secrets_);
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
      for (const auto& secret : secrets_) {
        WithWidth(*secret, [&](auto width) {
          keep = std::min(keep, UnfinishedStart(stream, *secret, width, pos, longest));
        });
      }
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
  for (const auto& secret : secrets_) longest = std::max(longest, secret->longest);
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
