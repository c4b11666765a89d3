#include "base/secret_states.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace tolvane::base::masking {
namespace {

// A direct search, one start and one state at a time, with nothing of the engine's tables: the
// state after a token is the secret's next byte or character compared with what the token
// spells.
class DirectSearch {
 public:
  DirectSearch(std::string secret) : secret_(std::move(secret)) {}

  // The states a token at position p of s leads state i to.
  template <typename S>
  std::vector<std::pair<std::size_t, std::size_t>> Steps(const S& s, std::size_t p,
                                                         std::size_t i) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;  // (next position, next state)
    if (p >= s.size() || s.boundary(p) || i >= secret_.size()) return out;
    const Tokens t = ReadTokens(s, p);
    for (std::size_t k = 0; k < t.count; ++k) {
      const Tokens::Token& token = t.token[k];
      if (!token.code_point) {
        if (static_cast<unsigned char>(secret_[i]) == token.value)
          out.push_back({p + token.length, i + 1});
        continue;
      }
      std::size_t len = 0;
      bool valid = true;
      const char32_t cp = DecodeRune(secret_, i, &len, &valid);
      if (valid && cp == token.value) out.push_back({p + token.length, i + len});
    }
    return out;
  }

  // Every (a, e) such that s[a, e) spells the whole secret.
  template <typename S>
  std::set<std::pair<std::size_t, std::size_t>> Spellings(const S& s) const {
    std::set<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t a = 0; a < s.size(); ++a) {
      std::set<std::pair<std::size_t, std::size_t>> seen;  // (position, state)
      std::vector<std::pair<std::size_t, std::size_t>> todo = {{a, 0}};
      while (!todo.empty()) {
        auto [p, i] = todo.back();
        todo.pop_back();
        if (!seen.insert({p, i}).second) continue;
        if (i == secret_.size()) {
          found.insert({a, p});
          continue;
        }
        for (const auto& next : Steps(s, p, i)) todo.push_back(next);
      }
    }
    return found;
  }

  // The earliest position p at which a spelling begins that the stream's end leaves unfinished:
  // tokens from p reach the end with some of the secret spelled but not all, or reach a token
  // the end cuts short that could spell the next byte.
  template <typename S>
  std::size_t Unfinished(const S& s) const {
    const std::size_t n = s.size();
    for (std::size_t a = 0; a < n; ++a) {
      std::set<std::pair<std::size_t, std::size_t>> seen;
      std::vector<std::pair<std::size_t, std::size_t>> todo = {{a, 0}};
      while (!todo.empty()) {
        auto [p, i] = todo.back();
        todo.pop_back();
        if (!seen.insert({p, i}).second) continue;
        if (i == secret_.size()) continue;
        if (p == n) {
          if (i > 0) return s.begin(a);
          continue;
        }
        if (s.boundary(p)) continue;
        if (CutShortCouldSpell(ReadTokens(s, p).unfinished, i)) return s.begin(a);
        for (const auto& next : Steps(s, p, i)) todo.push_back(next);
      }
    }
    return std::string::npos;
  }

 private:
  bool CutShortCouldSpell(masking::Unfinished u, std::size_t i) const {
    std::size_t len = 0;
    bool valid = true;
    DecodeRune(secret_, i, &len, &valid);
    switch (u) {
      case Unfinished::kNone:
        return false;
      case Unfinished::kByte:
        return true;
      case Unfinished::kChar:
        return valid;
      case Unfinished::kWide:
        return valid && len == 4;
    }
    return false;
  }

  std::string secret_;
};

// Spellings that overlap are one span; spellings side by side stay apart.
template <typename S>
std::vector<std::pair<std::size_t, std::size_t>> DirectSpans(
    const S& s, const std::set<std::pair<std::size_t, std::size_t>>& spellings) {
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& [a, e] : spellings) {
    if (!merged.empty() && a < merged.back().second) {
      merged.back().second = std::max(merged.back().second, e);
    } else {
      merged.push_back({a, e});
    }
  }
  for (auto& [a, e] : merged) {
    a = s.begin(a);
    e = s.end(e - 1);
  }
  return merged;
}

template <typename S>
std::vector<std::pair<std::size_t, std::size_t>> EngineSpans(const S& s,
                                                             const CompiledSecret& secret) {
  std::vector<Span> spans;
  CollectOccurrences(s, secret, spans);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const Span& span : spans) out.push_back({span.begin, span.end});
  return out;
}

// Random texts made of the pieces spellings are made of, against random secrets of lengths on
// both sides of each word edge: the engine finds exactly the spellings a direct search finds,
// in the plain text and under a %q layer, whole and cut short.
TEST(SecretStatesTest, FindsWhatADirectSearchFinds) {
  std::mt19937 rng(20261214);
  const std::vector<std::string> secret_pieces = {"a",  "b",  "/", "&", " ",
                                                  "\"", "\\", "é", "😀", "\x01"};
  const std::vector<std::string> text_pieces = {"a",
                                                "b",
                                                "/",
                                                "&",
                                                " ",
                                                "+",
                                                "\"",
                                                "\\",
                                                "é",
                                                "😀",
                                                "%61",
                                                "%62",
                                                "%2F",
                                                "%2f",
                                                "%20",
                                                "%C3",
                                                "%A9",
                                                "%",
                                                "\\u0061",
                                                "\\/",
                                                "\\u00e9",
                                                "\\ud83d",
                                                "\\ude00",
                                                "&#97;",
                                                "&#x62;",
                                                "&amp;",
                                                "&#0000038;",
                                                "\\\"",
                                                "\\\\",
                                                "\\x01",
                                                "\\u0001",
                                                "&#",
                                                "\\\\u0061",
                                                "&a",
                                                "x",
                                                "=",
                                                "\\ud83d\\ude00"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  const std::vector<std::size_t> secret_sizes = {1,  2,  3,  5,   8,   62,  63,
                                                 64, 65, 66, 127, 128, 129, 200};
  for (int round = 0; round < 600; ++round) {
    const std::size_t target = secret_sizes[round % secret_sizes.size()];
    std::string secret;
    while (secret.size() < target) secret += pick(secret_pieces);
    // Texts that hold the secret in several spellings, pieces of it, and noise around.
    std::string text;
    const int parts = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int k = 0; k < parts; ++k) {
      const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
      if (kind == 0) {
        text += secret;
      } else if (kind == 1) {
        // The secret with some characters in another spelling.
        for (std::size_t i = 0; i < secret.size();) {
          std::size_t len = 0;
          const char32_t cp = DecodeRune(secret, i, &len);
          if (std::uniform_int_distribution<int>(0, 2)(rng) == 0 && cp < 0x10000) {
            text += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
          } else if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
            for (std::size_t b = 0; b < len; ++b) {
              text += fmt::format("%{:02X}", static_cast<unsigned char>(secret[i + b]));
            }
          } else {
            text += secret.substr(i, len);
          }
          i += len;
        }
      } else if (kind == 2) {
        text += secret.substr(0, std::uniform_int_distribution<std::size_t>(0, secret.size())(rng));
      } else {
        const int noise = std::uniform_int_distribution<int>(1, 12)(rng);
        for (int j = 0; j < noise; ++j) text += pick(text_pieces);
      }
    }
    const CompiledSecret compiled(secret);
    const DirectSearch direct(secret);
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
    for (std::string_view t : {std::string_view(text), std::string_view(text).substr(0, cut)}) {
      const PlainStream plain(t);
      ASSERT_EQ(EngineSpans(plain, compiled), DirectSpans(plain, direct.Spellings(plain)))
          << "secret " << secret << " text " << t;
      ASSERT_EQ(UnfinishedStart(plain, compiled, t.size()), direct.Unfinished(plain))
          << "secret " << secret << " text " << t;
      const CellStream layer = Unquote(plain, /*cut_off=*/t.size() < text.size());
      ASSERT_EQ(EngineSpans(layer, compiled), DirectSpans(layer, direct.Spellings(layer)))
          << "secret " << secret << " layer of " << t;
      ASSERT_EQ(UnfinishedStart(layer, compiled, layer.size()), direct.Unfinished(layer))
          << "secret " << secret << " layer of " << t;
    }
  }
}

// From given starts alone, the spellings found are those a direct search finds from them.
TEST(SecretStatesTest, SpellingsFromGivenStarts) {
  const std::string secret = "a/é";
  const std::string text = "a%2F\\u00e9 a/é a/%C3 =a\\/&#xe9;";
  const PlainStream s(text);
  std::vector<std::size_t> starts;
  for (std::size_t a = 0; a < text.size(); ++a) starts.push_back(a);
  std::set<std::pair<std::size_t, std::size_t>> got;
  SpellingsFrom(s, CompiledSecret(secret), starts, [&](std::size_t a, std::size_t e) {
    got.insert({a, e});
  });
  EXPECT_EQ(got, DirectSearch(secret).Spellings(s));
  EXPECT_EQ(got.size(), 3u);
}

// What the tables of a secret at the length limit take, whatever its characters: a set only
// for what occurs often, a list of states for the rest.
TEST(SecretStatesTest, TablesGrowWithTheSecretNotItsAlphabet) {
  std::string distinct;  // 4096 different characters of four bytes
  for (char32_t cp = 0x10000; distinct.size() < 16384; ++cp) AppendRune(distinct, cp);
  std::string ascii;
  for (std::size_t i = 0; ascii.size() < 16384; ++i) ascii += static_cast<char>('!' + i % 94);
  for (const std::string& secret : {distinct, ascii, std::string(16384, 'k')}) {
    const CompiledSecret compiled(secret);
    EXPECT_LT(compiled.TableBytes(), 1u << 20) << secret.substr(0, 8);
    EXPECT_LT(compiled.TableBytes(), 32 * secret.size() + (16 << 10)) << secret.substr(0, 8);
  }
}

}  // namespace
}  // namespace tolvane::base::masking
