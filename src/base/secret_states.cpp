#include "base/secret_states.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace tolvane::base::masking {

// ---- The tables ----

CompiledSecret::CompiledSecret(std::string_view text) : text_(text) {
  words_ = text.size() / 64 + 1;  // states 0..size
  sets_.assign(4 * words_, 0);
  auto set_bit = [](Word* set, std::size_t bit) { set[bit / 64] |= Word{1} << (bit % 64); };
  Word* char_starts = sets_.data();
  Word* wide_starts = char_starts + words_;
  Word* inner = wide_starts + words_;
  Word* unfinished = inner + words_;

  std::array<std::vector<std::uint32_t>, 256> byte_states;
  for (std::size_t i = 0; i < text.size(); ++i) {
    byte_states[static_cast<unsigned char>(text[i])].push_back(static_cast<std::uint32_t>(i));
    set_bit(unfinished, i);
    if (i > 0) set_bit(inner, i);
  }
  for (std::size_t b = 0; b < 256; ++b) bytes_[b] = Build(byte_states[b]);

  struct CharState {
    char32_t code_point;
    std::uint32_t state;
    unsigned length;
  };
  std::vector<CharState> char_states;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    bool valid = true;
    const char32_t cp = DecodeRune(text, pos, &len, &valid);
    ++characters_;
    longest_ += LongestSpellingOf(len);
    if (valid) {
      char_states.push_back({cp, static_cast<std::uint32_t>(pos), static_cast<unsigned>(len)});
      set_bit(char_starts, pos);
      if (len == 4) set_bit(wide_starts, pos);
    }
    pos += len;
  }
  std::stable_sort(
      char_states.begin(), char_states.end(),
      [](const CharState& a, const CharState& b) { return a.code_point < b.code_point; });
  std::vector<std::uint32_t> states;
  for (std::size_t k = 0; k < char_states.size(); ++k) {
    states.push_back(char_states[k].state);
    if (k + 1 < char_states.size() && char_states[k + 1].code_point == char_states[k].code_point) {
      continue;
    }
    chars_.push_back({char_states[k].code_point, char_states[k].length, Build(states)});
    states.clear();
  }
}

CompiledSecret::Entry CompiledSecret::Build(const std::vector<std::uint32_t>& states) {
  Entry e;
  e.count = static_cast<std::uint32_t>(states.size());
  // A set costs words_ words and each of its operations words_ word operations; a list of
  // fewer states costs less of both. So only what occurs at least words_ times gets a set, and
  // as the secret has size() states in all, fewer than 64 such sets are made.
  e.dense = !states.empty() && states.size() >= words_;
  if (e.dense) {
    e.offset = static_cast<std::uint32_t>(dense_.size());
    dense_.resize(dense_.size() + words_, 0);
    for (std::uint32_t st : states) dense_[e.offset + st / 64] |= Word{1} << (st % 64);
  } else {
    e.offset = static_cast<std::uint32_t>(states_.size());
    states_.insert(states_.end(), states.begin(), states.end());
  }
  return e;
}

StateMask CompiledSecret::Resolve(const Entry& e) const {
  if (e.count == 0) return {};
  if (e.dense) return {.dense = dense_.data() + e.offset, .count = e.count};
  return {.states = states_.data() + e.offset, .count = e.count};
}

StateMask CompiledSecret::CharMask(char32_t cp, unsigned* length) const {
  auto it = std::lower_bound(chars_.begin(), chars_.end(), cp,
                             [](const Char& c, char32_t v) { return c.code_point < v; });
  if (it == chars_.end() || it->code_point != cp) return {};
  *length = it->length;
  return Resolve(it->entry);
}

std::size_t CompiledSecret::TableBytes() const {
  return sizeof(*this) + text_.capacity() + chars_.capacity() * sizeof(Char) +
         dense_.capacity() * sizeof(Word) + states_.capacity() * sizeof(std::uint32_t) +
         sets_.capacity() * sizeof(Word);
}

namespace {

// ---- Sets of states ----

// A set is width.size() words long. The width of a secret of up to 63 bytes, the usual kind, is
// one word known when compiling, so that its sets are single words.
struct OneWord {
  static constexpr std::size_t size() { return 1; }
};
struct Words {
  std::size_t words;
  std::size_t size() const { return words; }
};

template <typename F>
void WithWidth(const CompiledSecret& secret, F f) {
  if (secret.words() == 1) {
    f(OneWord{});
  } else {
    f(Words{secret.words()});
  }
}

bool HasBit(const Word* set, std::size_t bit) { return (set[bit / 64] >> (bit % 64)) & 1; }
void SetBit(Word* set, std::size_t bit) { set[bit / 64] |= Word{1} << (bit % 64); }

template <typename Width>
void Clear(Word* set, Width width) {
  std::fill(set, set + width.size(), Word{0});
}

template <typename Width>
bool Any(const Word* set, Width width) {
  return std::any_of(set, set + width.size(), [](Word w) { return w != 0; });
}

template <typename Width>
void Or(Word* to, const Word* from, Width width) {
  for (std::size_t w = 0; w < width.size(); ++w) to[w] |= from[w];
}

template <typename Width>
bool Meet(const Word* a, const Word* b, const Word* c, Width width) {
  for (std::size_t w = 0; w < width.size(); ++w) {
    if ((a[w] & b[w] & c[w]) != 0) return true;
  }
  return false;
}

// to |= (from & mask) << shift: the states of from that a token applies to, moved on by it.
template <typename Width>
void Advance(Word* to, const Word* from, const StateMask& mask, unsigned shift, Width width) {
  if (mask.dense == nullptr) {
    for (std::uint32_t k = 0; k < mask.count; ++k) {
      if (HasBit(from, mask.states[k])) SetBit(to, mask.states[k] + shift);
    }
    return;
  }
  Word carry = 0;
  for (std::size_t w = 0; w < width.size(); ++w) {
    const Word v = from[w] & mask.dense[w];
    to[w] |= (v << shift) | carry;
    carry = v >> (64 - shift);
  }
}

// to |= (from >> shift) & mask: the states a token applies to from which it leads into from.
template <typename Width>
void Recede(Word* to, const Word* from, const StateMask& mask, unsigned shift, Width width) {
  if (mask.dense == nullptr) {
    for (std::uint32_t k = 0; k < mask.count; ++k) {
      if (HasBit(from, mask.states[k] + shift)) SetBit(to, mask.states[k]);
    }
    return;
  }
  const std::size_t words = width.size();
  for (std::size_t w = 0; w < words; ++w) {
    Word v = from[w] >> shift;
    if (w + 1 < words) v |= from[w + 1] << (64 - shift);
    to[w] |= v & mask.dense[w];
  }
}

// Whether a state of from that a token applies to leads, by the token, into a state of to.
template <typename Width>
bool Joins(const Word* from, const StateMask& mask, const Word* to, unsigned shift, Width width) {
  if (mask.dense == nullptr) {
    for (std::uint32_t k = 0; k < mask.count; ++k) {
      if (HasBit(from, mask.states[k]) && HasBit(to, mask.states[k] + shift)) return true;
    }
    return false;
  }
  const std::size_t words = width.size();
  for (std::size_t w = 0; w < words; ++w) {
    Word v = to[w] >> shift;
    if (w + 1 < words) v |= to[w + 1] << (64 - shift);
    if ((from[w] & mask.dense[w] & v) != 0) return true;
  }
  return false;
}

// Calls f(length, mask, shift) for each token at i that spells a byte or a character of the
// secret: the positions it takes, the states it applies to, and how far it moves them. Returns
// what the stream's end leaves unfinished at i.
template <typename S, typename F>
Unfinished EachToken(const S& s, const CompiledSecret& secret, std::size_t i, F f) {
  const Tokens tokens = ReadTokens(s, i);
  for (std::size_t k = 0; k < tokens.count; ++k) {
    const Tokens::Token& t = tokens.token[k];
    if (!t.code_point) {
      const StateMask mask = secret.ByteMask(static_cast<unsigned char>(t.value));
      if (mask.count != 0) f(t.length, mask, 1u);
    } else {
      unsigned length = 0;
      const StateMask mask = secret.CharMask(t.value, &length);
      if (mask.count != 0) f(t.length, mask, length);
    }
  }
  return tokens.unfinished;
}

// suffixes[p], given the suffixes of the positions after p (at(q)).
template <typename S, typename Width, typename At>
void Suffixes(const S& s, const CompiledSecret& secret, Width width, std::size_t p, Word* out,
              At at) {
  Clear(out, width);
  SetBit(out, secret.size());
  if (p >= s.size() || s.boundary(p)) return;
  EachToken(s, secret, p, [&](std::size_t length, const StateMask& mask, unsigned shift) {
    Recede(out, at(p + length), mask, shift, width);
  });
}

// The sets of the positions a token can reach from p are kept in a ring of kRing.
constexpr std::size_t kRing = 16;
static_assert(kRing > kLongestToken && (kRing & (kRing - 1)) == 0);

// Collects the stream's runs of positions that spellings take as text spans: a run ends where
// no spelling goes on past it, so that spellings side by side stay apart and overlapping ones
// become one.
template <typename S>
class Runs {
 public:
  Runs(const S& s, std::vector<Span>& spans) : s_(s), spans_(spans) {}
  // Position x in order: whether a spelling takes it, and whether one takes x - 1 too.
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

// Positions per block: about sqrt(kRing * positions), at least 1024, so that the checkpoints
// and one block's suffixes take about the same memory.
std::size_t BlockSize(std::size_t positions) {
  std::size_t k = 1024;
  while (k * k < positions * kRing) k *= 2;
  return std::min(k, positions);
}

template <typename S, typename Width>
void Occurrences(const S& s, const CompiledSecret& secret, Width width, std::vector<Span>& spans) {
  const std::size_t n = s.size();
  const std::size_t words = width.size();
  const std::size_t positions = n + 1;
  const std::size_t block = BlockSize(positions);
  const std::size_t blocks = (positions + block - 1) / block;
  const std::size_t checkpoint_words = kRing * words;

  // The backward pass: suffixes from the end in a ring, keeping the kRing sets from each
  // block's start on.
  std::vector<Word> ring(kRing * words);
  auto suffixes_in_ring = [&](std::size_t p) { return ring.data() + (p % kRing) * words; };
  std::vector<Word> checkpoints(blocks * checkpoint_words);
  bool any_start = false;
  for (std::size_t p = positions; p-- > 0;) {
    Suffixes(s, secret, width, p, suffixes_in_ring(p), suffixes_in_ring);
    any_start = any_start || HasBit(suffixes_in_ring(p), 0);
    if (p % block == 0) {
      Word* to = checkpoints.data() + (p / block) * checkpoint_words;
      for (std::size_t d = 0; d < kRing; ++d) {
        std::copy_n(suffixes_in_ring(p + d), words, to + d * words);
      }
    }
  }
  if (!any_start) return;

  // The forward pass, a block at a time: the block's suffixes recomputed from the checkpoint
  // after it, prefixes in the ring.
  std::vector<Word> block_suffixes((block + kRing) * words);
  Clear(ring.data(), Words{ring.size()});
  auto prefixes = [&](std::size_t p) { return ring.data() + (p % kRing) * words; };
  Runs<S> runs(s, spans);
  // The positions before taken_to lie on a spelling: those after the start of a token on one.
  std::size_t taken_to = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t first = b * block;
    const std::size_t last = std::min(first + block, positions);
    auto suffixes = [&](std::size_t p) { return block_suffixes.data() + (p - first) * words; };
    Word* after = suffixes(last);
    if (b + 1 < blocks) {
      std::copy_n(checkpoints.data() + (b + 1) * checkpoint_words, checkpoint_words, after);
    } else {
      std::fill(after, after + checkpoint_words, Word{0});
    }
    for (std::size_t p = last; p-- > first;) Suffixes(s, secret, width, p, suffixes(p), suffixes);

    for (std::size_t x = first; x < last && x < n; ++x) {
      SetBit(prefixes(x), 0);
      // x and x - 1 lie on one spelling: a token of one spans them, or one passes between its
      // tokens here.
      const bool joined = x < taken_to || Meet(prefixes(x), suffixes(x), secret.inner(), width);
      if (!s.boundary(x)) {
        EachToken(s, secret, x, [&](std::size_t length, const StateMask& mask, unsigned shift) {
          Advance(prefixes(x + length), prefixes(x), mask, shift, width);
          if (Joins(prefixes(x), mask, suffixes(x + length), shift, width)) {
            taken_to = std::max(taken_to, x + length);
          }
        });
      }
      runs.At(x, x < taken_to, joined);
      Clear(prefixes(x), width);
    }
  }
  runs.Close(n);
}

template <typename S, typename Width>
void From(const S& s, const CompiledSecret& secret, Width width,
          const std::vector<std::size_t>& starts,
          const std::function<void(std::size_t, std::size_t)>& spelled) {
  const std::size_t words = width.size();
  std::vector<Word> ring(kRing * words);
  auto prefixes = [&](std::size_t p) { return ring.data() + (p % kRing) * words; };
  for (std::size_t a : starts) {
    std::size_t live_to = a;  // the last position a state was carried to
    SetBit(prefixes(a), 0);
    for (std::size_t x = a; x <= live_to; ++x) {
      if (!Any(prefixes(x), width)) continue;
      if (HasBit(prefixes(x), secret.size())) spelled(a, x);
      if (x < s.size() && !s.boundary(x)) {
        EachToken(s, secret, x, [&](std::size_t length, const StateMask& mask, unsigned shift) {
          Advance(prefixes(x + length), prefixes(x), mask, shift, width);
          live_to = std::max(live_to, x + length);
        });
      }
      Clear(prefixes(x), width);
    }
  }
}

// The backward pass of UnfinishedStart, over open suffixes.
template <typename S, typename Width>
std::size_t FindUnfinished(const S& s, const CompiledSecret& secret, Width width,
                           std::size_t window) {
  const std::size_t n = s.size();
  const std::size_t words = width.size();
  std::vector<Word> ring(kRing * words);
  auto open_suffixes = [&](std::size_t p) { return ring.data() + (p % kRing) * words; };
  std::copy_n(secret.inner(), words, open_suffixes(n));
  std::size_t found = std::string_view::npos;
  const std::size_t first = n > window ? n - window : 0;
  for (std::size_t p = n; p-- > first;) {
    Word* out = open_suffixes(p);
    Clear(out, width);
    if (s.boundary(p)) continue;
    const Unfinished unfinished =
        EachToken(s, secret, p, [&](std::size_t length, const StateMask& mask, unsigned shift) {
          Recede(out, open_suffixes(p + length), mask, shift, width);
        });
    switch (unfinished) {
      case Unfinished::kNone:
        break;
      case Unfinished::kByte:
        Or(out, secret.unfinished(), width);
        break;
      case Unfinished::kChar:
        Or(out, secret.char_starts(), width);
        break;
      case Unfinished::kWide:
        Or(out, secret.wide_starts(), width);
        break;
    }
    if (HasBit(out, 0)) found = s.begin(p);
  }
  return found;
}

}  // namespace

void CollectOccurrences(const PlainStream& s, const CompiledSecret& secret,
                        std::vector<Span>& spans) {
  WithWidth(secret, [&](auto width) { Occurrences(s, secret, width, spans); });
}
void CollectOccurrences(const CellStream& s, const CompiledSecret& secret,
                        std::vector<Span>& spans) {
  WithWidth(secret, [&](auto width) { Occurrences(s, secret, width, spans); });
}

void SpellingsFrom(const PlainStream& s, const CompiledSecret& secret,
                   const std::vector<std::size_t>& starts,
                   const std::function<void(std::size_t, std::size_t)>& spelled) {
  WithWidth(secret, [&](auto width) { From(s, secret, width, starts, spelled); });
}
void SpellingsFrom(const CellStream& s, const CompiledSecret& secret,
                   const std::vector<std::size_t>& starts,
                   const std::function<void(std::size_t, std::size_t)>& spelled) {
  WithWidth(secret, [&](auto width) { From(s, secret, width, starts, spelled); });
}

std::size_t UnfinishedStart(const PlainStream& s, const CompiledSecret& secret,
                            std::size_t window) {
  std::size_t found = std::string_view::npos;
  WithWidth(secret, [&](auto width) { found = FindUnfinished(s, secret, width, window); });
  return found;
}
std::size_t UnfinishedStart(const CellStream& s, const CompiledSecret& secret, std::size_t window) {
  std::size_t found = std::string_view::npos;
  WithWidth(secret, [&](auto width) { found = FindUnfinished(s, secret, width, window); });
  return found;
}

}  // namespace tolvane::base::masking
