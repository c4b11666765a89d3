#pragma once

// The engine that finds a secret in a text, in any of its spellings, in time proportional to the
// text.
//
// A secret of n bytes has the states 0..n: state i means "the secret's first i bytes". A set of
// states is a bitset of n + 1 bits. A stream (secret_spelling.h) is read as tokens, each
// spelling one byte or one character of the secret; a token moves a state i whose next byte
// (or character) it spells to i + 1 (or i + the character's bytes). Two sets belong to each
// position p of a stream, and these two names are used for them throughout:
//
//   prefixes[p], bit i: a run of whole tokens that ends at p spells the secret's first i bytes.
//                       Bit 0 is set at every position where a spelling may begin.
//   suffixes[p], bit i: a run of whole tokens that begins at p spells the secret's bytes from i
//                       to its end. Bit n is always set (nothing is left to spell).
//
// At a cut, a third set of the same kind as suffixes finds what the cut leaves unfinished:
//
//   open_suffixes[p], bit i: the tokens from p to the stream's end spell the secret's bytes
//                       from i on but stop short of its end (at the end: bits 1..n-1), or end
//                       in a token the end cuts short that could spell the byte at i.
//
// A spelling of the whole secret runs from a to e where 0 is in suffixes[a] (equivalently n is
// in prefixes[e]). A token at x that moves state i to j lies on such a spelling exactly when i
// is in prefixes[x] and j is in suffixes[x + its length]. The forward pass computes prefixes
// from the start of the stream, the backward pass suffixes from its end; each moves all states
// of a set with a few word operations per token.
//
// A worked example: the secret "ab" (states 0, 1, 2) in the text "xa%62":
//   suffixes: [5] {2}  [4] {2}  [3] {2}  [2] {1,2} ("%62" spells b: 1 -> 2)  [1] {0,2}  [0] {2}
//   prefixes: [0] {0}  [1] {0}  [2] {0,1} ("a": 0 -> 1)  [3] {0}  [4] {0}  [5] {0,2} ("%62")
//   "a" at 1 takes 0 in prefixes[1] to 1 in suffixes[2], "%62" at 2 takes 1 in prefixes[2] to 2
//   in suffixes[5]: both lie on the spelling 1..5, and "x[REDACTED]" is what is shown.
//
// What it costs, for a stream of m positions and a secret of n bytes (w = n / 64 + 1 words):
//   - time: each pass reads each position once, and each of the at most three tokens there
//     costs w word operations at most: O(m * w). Finding occurrences takes three passes.
//   - tables: a set for each byte value and each character that occurs at least w times in
//     the secret (fewer than 64 of each: 16 n bytes at most), for the rest the list of the
//     states where they occur (8 n bytes at most), and an entry for each distinct character:
//     under 32 n bytes and a few KiB besides, whatever the secret's characters.
//   - checkpoints: finding occurrences runs the backward pass first and keeps, for each block
//     of B positions, the suffixes of the 16 positions from its start on (a token reaches 12
//     ahead at most); the forward pass recomputes one block's suffixes at a time from them.
//     With B about 4 sqrt(m) (at least 1024), memory is about 8 sqrt(m) w words.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_spelling.h"

namespace tolvane::base::masking {

using Word = std::uint64_t;

// The states a token applies to, within a secret's tables: a set of them (dense), or the list of
// the states (ascending).
struct StateMask {
  const Word* dense = nullptr;
  const std::uint32_t* states = nullptr;
  std::uint32_t count = 0;
};

// A secret with the tables its states are moved by. Never changed once built.
class CompiledSecret {
 public:
  explicit CompiledSecret(std::string_view text);
  CompiledSecret(const CompiledSecret&) = delete;
  CompiledSecret& operator=(const CompiledSecret&) = delete;

  const std::string& text() const { return text_; }
  std::size_t size() const { return text_.size(); }
  std::size_t words() const { return words_; }
  // Its characters: each valid UTF-8 sequence and each byte of no valid one counts as one.
  std::size_t characters() const { return characters_; }
  // The most bytes one occurrence takes in a text, each character spelled as encoders write it
  // (LongestSpellingOf), and the most positions it takes in any stream.
  std::size_t longest() const { return longest_; }
  // The memory the tables take.
  std::size_t TableBytes() const;

  // The states whose next byte is b.
  StateMask ByteMask(unsigned char b) const { return Resolve(bytes_[b]); }
  // The states where character cp begins, and the character's bytes; count 0 when it does not
  // occur.
  StateMask CharMask(char32_t cp, unsigned* length) const;
  // States where a character (a valid code point) begins, where one past U+FFFF begins, within
  // the secret (1..n-1) and before its end (0..n-1).
  const Word* char_starts() const { return sets_.data(); }
  const Word* wide_starts() const { return sets_.data() + words_; }
  const Word* inner() const { return sets_.data() + 2 * words_; }
  const Word* unfinished() const { return sets_.data() + 3 * words_; }

 private:
  struct Entry {
    std::uint32_t offset = 0;  // into dense_ (words) or states_
    std::uint32_t count = 0;   // states
    bool dense = false;
  };
  struct Char {
    char32_t code_point;
    unsigned length;
    Entry entry;
  };
  StateMask Resolve(const Entry& e) const;
  // The entry of a byte or a character that occurs at these states.
  Entry Build(const std::vector<std::uint32_t>& states);

  std::string text_;
  std::size_t words_ = 0;
  std::size_t characters_ = 0;
  std::size_t longest_ = 0;
  Entry bytes_[256];
  std::vector<Char> chars_;  // in code point order
  std::vector<Word> dense_;
  std::vector<std::uint32_t> states_;
  std::vector<Word> sets_;  // char_starts, wide_starts, inner, unfinished
};

// A stretch of the text, in bytes.
struct Span {
  std::size_t begin;
  std::size_t end;
};

// Adds the spans of the stream that spellings of the whole secret take. Spellings that overlap
// or meet within a token make one span; spellings side by side stay apart.
void CollectOccurrences(const PlainStream& s, const CompiledSecret& secret,
                        std::vector<Span>& spans);
void CollectOccurrences(const CellStream& s, const CompiledSecret& secret,
                        std::vector<Span>& spans);

// For each start a in order, calls spelled(a, e) for each position e, in order, where a spelling
// of the whole secret that begins at a ends. Each start's forward pass ends where no state is
// left, within the secret's longest spelling.
void SpellingsFrom(const PlainStream& s, const CompiledSecret& secret,
                   const std::vector<std::size_t>& starts,
                   const std::function<void(std::size_t, std::size_t)>& spelled);
void SpellingsFrom(const CellStream& s, const CompiledSecret& secret,
                   const std::vector<std::size_t>& starts,
                   const std::function<void(std::size_t, std::size_t)>& spelled);

// The first text byte of the earliest position, among the stream's last window positions,
// where a spelling of the secret begins that the stream's end leaves unfinished (some of the
// secret spelled, not all of it); npos if there is none.
std::size_t UnfinishedStart(const PlainStream& s, const CompiledSecret& secret, std::size_t window);
std::size_t UnfinishedStart(const CellStream& s, const CompiledSecret& secret, std::size_t window);

}  // namespace tolvane::base::masking
