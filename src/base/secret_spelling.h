#pragma once

// How a secret may be spelled in a text: the ways each of its bytes or characters can be
// written, and the %q layers an error or a record puts around a server's text. The masking
// engine (secret_states.h) reads a text as the tokens this file finds at each of its positions.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvane::base::masking {

// How many %q layers over a text are looked into: an error quoting a server's answer, and a
// record or another error quoting that error.
inline constexpr int kQuoteLayers = 2;

// The longest spelling of one character as encoders write it, under kQuoteLayers %q layers: an
// HTML reference, "&#0000043;" (10 bytes; a JSON escape under two layers, "\\\\u002B", is 9),
// or each of its bytes a %q escape under one more layer, "\\xF0" (5 bytes a byte: 20 for a
// character past U+FFFF, where its pair of \u escapes under two layers takes 18). No spelling
// takes more positions of the stream it is found in (an escape of a layer is one position).
// Escapes of escapes (a %q "\U0000005c" standing for the backslash of the next layer's escape)
// spell a character in more bytes; they are found all the same, and a cut does not rely on this
// bound to keep them hidden (see SecretMask).
inline constexpr std::size_t kLongestReference = 10;
inline constexpr std::size_t kLongestByteEscape = 5;
// For a character of the given UTF-8 bytes (1 for a byte of no valid sequence).
constexpr std::size_t LongestSpellingOf(std::size_t bytes) {
  return std::max(kLongestReference, kLongestByteEscape * bytes);
}

// The longest token in a stream (a pair of \u escapes): how far ahead of a position a token can
// reach.
inline constexpr std::size_t kLongestToken = 12;

// What a token that the stream's end cuts short could still spell: any byte (a "%" and at most
// one hex digit; a %q escape, which may still stand for "%" or a backslash), a character (a JSON
// escape, an HTML reference), or only a character past U+FFFF (a pair of \u escapes after its
// first half).
enum class Unfinished : std::uint8_t { kNone, kByte, kChar, kWide };

// A text as bytes: the plain text itself.
class PlainStream {
 public:
  explicit PlainStream(std::string_view text) : text_(text) {}
  std::size_t size() const { return text_.size(); }
  // The positions before the stream's end that hold a whole byte; here all of them.
  std::size_t known() const { return text_.size(); }
  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(text_[i]); }
  // A layer's own quote, which ends a quoted string and is never part of a secret.
  bool boundary(std::size_t) const { return false; }
  // What an escape cut short by the text's end could still spell.
  Unfinished pending(std::size_t) const { return Unfinished::kNone; }
  // The bytes of the text position i stands for.
  std::size_t begin(std::size_t i) const { return i; }
  std::size_t end(std::size_t i) const { return i + 1; }
  // Where the position that holds text byte b begins, and where the one that holds byte e - 1
  // ends: here b and e themselves.
  std::size_t Start(std::size_t b) const { return b; }
  std::size_t End(std::size_t e) const { return e; }

 private:
  std::string_view text_;
};

// One position of a text read under %q layers: a byte the layers stand for, a layer's own
// quote (a boundary), or an escape the text's end cut short (pending, only ever the last).
struct Cell {
  unsigned char byte;
  bool boundary;
  Unfinished pending;
  std::uint32_t begin;  // the bytes of the text it stands for
  std::uint32_t end;
};

// A text read under one or more %q layers.
class CellStream {
 public:
  std::size_t size() const { return cells_.size(); }
  std::size_t known() const {
    return !cells_.empty() && cells_.back().pending != Unfinished::kNone ? cells_.size() - 1
                                                                         : cells_.size();
  }
  unsigned char byte(std::size_t i) const { return cells_[i].byte; }
  bool boundary(std::size_t i) const { return cells_[i].boundary; }
  Unfinished pending(std::size_t i) const { return cells_[i].pending; }
  std::size_t begin(std::size_t i) const { return cells_[i].begin; }
  std::size_t end(std::size_t i) const { return cells_[i].end; }
  // Where the position that holds text byte b begins, and where the one that holds byte e - 1
  // ends: the escape around it, if there is one.
  std::size_t Start(std::size_t b) const;
  std::size_t End(std::size_t e) const;
  // Whether another layer could be taken off: a backslash that is no boundary.
  bool HasEscape() const;

  std::vector<Cell> cells_;

 private:
  // The position that holds text byte b; null past the last one.
  const Cell* Holding(std::size_t b) const;
};

// The stream with one more %q layer taken off: each escape (\" \\ \a \b \f \n \r \t \v, \xHH,
// \uHHHH, \UHHHHHHHH) becomes the bytes it stands for, and an unescaped quote is a boundary.
// What is no valid escape stays as it is. cut_off: the stream ends where the text was cut or
// broke off, so an escape that its end cuts short may go on; it becomes one pending cell.
CellStream Unquote(const PlainStream& s, bool cut_off);
CellStream Unquote(const CellStream& s, bool cut_off);

// Calls f with the text read under 0, 1, ... kQuoteLayers %q layers (cut_off as for Unquote).
// A layer is read only when the one below holds an escape: without one it could find nothing
// new.
template <typename F>
void ForEachLayer(std::string_view text, bool cut_off, F f) {
  PlainStream plain(text);
  f(plain);
  if (text.find('\\') == std::string_view::npos) return;
  CellStream layer = Unquote(plain, cut_off);
  for (int i = 1;; ++i) {
    f(layer);
    if (i == kQuoteLayers || !layer.HasEscape()) return;
    layer = Unquote(layer, cut_off);
  }
}

// The complete tokens that begin at a position, each spelling one byte or one character:
//   - the byte itself, always;
//   - at most one other spelling of a byte: "+" for a blank, or %XX in either case;
//   - at most one spelling of a character: a JSON escape (\uXXXX in either case, a pair of them
//     past U+FFFF, \/ \" \\ \b \f \n \r \t) or an HTML reference (&#NNN; with up to 7 digits,
//     &#xHHH; or &#XHHH; with up to 6, &lt; &gt; &amp; &quot; &apos; and &LT; &GT; &AMP; &QUOT;).
// And what the stream's end leaves unfinished of a token that begins there.
struct Tokens {
  struct Token {
    std::uint8_t length;  // positions of the stream it takes
    bool code_point;      // value is a code point; else a byte
    char32_t value;
  };
  std::array<Token, 3> token;
  std::size_t count = 0;
  Unfinished unfinished = Unfinished::kNone;

  void Add(std::size_t length, bool code_point, char32_t value) {
    token[count++] = {static_cast<std::uint8_t>(length), code_point, value};
  }
};

// The tokens at position i of a stream; i must be no boundary.
Tokens ReadTokens(const PlainStream& s, std::size_t i);
Tokens ReadTokens(const CellStream& s, std::size_t i);

// Whether c can continue a form-encoded value (what encoders leave as it is, "%" and "+").
bool IsFormValueChar(unsigned char c);

}  // namespace tolvane::base::masking
