#include "base/secret_spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::base::masking {
namespace {

struct WantToken {
  std::size_t length;
  bool code_point;
  char32_t value;
  bool operator==(const WantToken&) const = default;
};

std::vector<WantToken> TokensOf(const Tokens& t) {
  std::vector<WantToken> out;
  for (std::size_t k = 0; k < t.count; ++k) {
    out.push_back({t.token[k].length, t.token[k].code_point, t.token[k].value});
  }
  return out;
}

void PrintTo(const WantToken& t, std::ostream* os) {
  *os << "{" << t.length << (t.code_point ? ", U+" : ", byte ") << std::hex
      << static_cast<unsigned>(t.value) << std::dec << "}";
}

WantToken Byte(std::size_t length, unsigned char b) { return {length, false, b}; }
WantToken Char(std::size_t length, char32_t cp) { return {length, true, cp}; }

// The tokens at the start of a text: each spelling of a byte or a character, written out by
// hand, and what the text's end leaves unfinished.
TEST(SpellingTest, TokensAtTheStartOfAText) {
  struct Case {
    std::string text;
    std::vector<WantToken> tokens;
    Unfinished unfinished = Unfinished::kNone;
  };
  const std::vector<Case> cases = {
      {"a", {Byte(1, 'a')}},
      {"+x", {Byte(1, '+'), Byte(1, ' ')}},
      {"%2F", {Byte(1, '%'), Byte(3, 0x2F)}},
      {"%2fc", {Byte(1, '%'), Byte(3, 0x2F)}},
      {"%e7", {Byte(1, '%'), Byte(3, 0xE7)}},
      {"%zz", {Byte(1, '%')}},
      {"%2", {Byte(1, '%')}, Unfinished::kByte},
      {"%", {Byte(1, '%')}, Unfinished::kByte},
      {R"(\u002B)", {Byte(1, '\\'), Char(6, 0x2B)}},
      {R"(\u002b)", {Byte(1, '\\'), Char(6, 0x2B)}},
      {R"(\/)", {Byte(1, '\\'), Char(2, '/')}},
      {R"(\")", {Byte(1, '\\'), Char(2, '"')}},
      {R"(\n)", {Byte(1, '\\'), Char(2, '\n')}},
      {R"(\q)", {Byte(1, '\\')}},
      {R"(\u00)", {Byte(1, '\\')}, Unfinished::kChar},
      {R"(\)", {Byte(1, '\\')}, Unfinished::kChar},
      {R"(\ud83d\ude00)", {Byte(1, '\\'), Char(12, 0x1F600)}},
      {R"(\uD83D\uDE00)", {Byte(1, '\\'), Char(12, 0x1F600)}},
      {R"(\ud800\udc01)", {Byte(1, '\\'), Char(12, 0x10001)}},
      {R"(\udbff\udfff)", {Byte(1, '\\'), Char(12, 0x10FFFF)}},
      {R"(\ud83d)", {Byte(1, '\\')}, Unfinished::kWide},
      {R"(\ud83d\)", {Byte(1, '\\')}, Unfinished::kWide},
      {R"(\ud83d\ude)", {Byte(1, '\\')}, Unfinished::kWide},
      {R"(\ud83dx)", {Byte(1, '\\')}},
      {R"(\ud83d\u0041)", {Byte(1, '\\')}},
      {"&#43;", {Byte(1, '&'), Char(5, 43)}},
      {"&#0000043;", {Byte(1, '&'), Char(10, 43)}},
      {"&#00000043;", {Byte(1, '&')}},
      {"&#x2F;", {Byte(1, '&'), Char(6, 0x2F)}},
      {"&#X2f;", {Byte(1, '&'), Char(6, 0x2F)}},
      {"&#x00002F;", {Byte(1, '&'), Char(10, 0x2F)}},
      {"&#x000002F;", {Byte(1, '&')}},
      {"&#;", {Byte(1, '&')}},
      {"&#x;", {Byte(1, '&')}},
      {"&amp;", {Byte(1, '&'), Char(5, '&')}},
      {"&AMP;", {Byte(1, '&'), Char(5, '&')}},
      {"&apos;", {Byte(1, '&'), Char(6, '\'')}},
      {"&QUOT;", {Byte(1, '&'), Char(6, '"')}},
      {"&Apos;", {Byte(1, '&')}},
      {"&amp", {Byte(1, '&')}, Unfinished::kChar},
      {"&am", {Byte(1, '&')}, Unfinished::kChar},
      {"&", {Byte(1, '&')}, Unfinished::kChar},
      {"&#", {Byte(1, '&')}, Unfinished::kChar},
      {"&#x4", {Byte(1, '&')}, Unfinished::kChar},
      {"&#1234567", {Byte(1, '&')}, Unfinished::kChar},
  };
  for (const Case& c : cases) {
    const Tokens got = ReadTokens(PlainStream(c.text), 0);
    EXPECT_EQ(TokensOf(got), c.tokens) << c.text;
    EXPECT_EQ(got.unfinished, c.unfinished) << c.text;
  }
}

struct WantCell {
  unsigned char byte;
  bool boundary;
  Unfinished pending;
  std::uint32_t begin;
  std::uint32_t end;
  bool operator==(const WantCell&) const = default;
};

void PrintTo(const WantCell& c, std::ostream* os) {
  *os << "{" << static_cast<int>(c.byte) << (c.boundary ? " boundary" : "") << " pending "
      << static_cast<int>(c.pending) << " [" << c.begin << "," << c.end << ")}";
}

std::vector<WantCell> CellsOf(const CellStream& s) {
  std::vector<WantCell> out;
  for (const Cell& c : s.cells_) out.push_back({c.byte, c.boundary, c.pending, c.begin, c.end});
  return out;
}

constexpr Unfinished kNo = Unfinished::kNone;

// A %q layer taken off: each escape becomes the bytes it stands for and keeps the text bytes it
// came from; a quote is the layer's boundary; an escape that a cut text's end cuts short is one
// pending cell, while a whole text keeps it as it is.
TEST(SpellingTest, UnquoteTakesOffALayer) {
  struct Case {
    std::string name;
    std::string text;
    bool cut_off;
    std::vector<WantCell> cells;
  };
  const std::vector<Case> cases = {
      {"escapes and a boundary",
       R"(a\"b"\x01\u00e9)",
       false,
       {{'a', false, kNo, 0, 1},
        {'"', false, kNo, 1, 3},
        {'b', false, kNo, 3, 4},
        {'"', true, kNo, 4, 5},
        {0x01, false, kNo, 5, 9},
        {0xC3, false, kNo, 9, 15},
        {0xA9, false, kNo, 9, 15}}},
      {"no escape stays as it is",
       R"(\q\U00110000)",
       false,
       {{'\\', false, kNo, 0, 1},
        {'q', false, kNo, 1, 2},
        {'\\', false, kNo, 2, 3},
        {'U', false, kNo, 3, 4},
        {'0', false, kNo, 4, 5},
        {'0', false, kNo, 5, 6},
        {'1', false, kNo, 6, 7},
        {'1', false, kNo, 7, 8},
        {'0', false, kNo, 8, 9},
        {'0', false, kNo, 9, 10},
        {'0', false, kNo, 10, 11},
        {'0', false, kNo, 11, 12}}},
      {"\\x cut short",
       R"(ab\x0)",
       true,
       {{'a', false, kNo, 0, 1}, {'b', false, kNo, 1, 2}, {0, false, Unfinished::kByte, 2, 5}}},
      // Cut short, a \u or \U escape may still stand for "%" or a backslash, which begin a
      // spelling of any byte.
      {"\\U cut short",
       R"(a\U0001F60)",
       true,
       {{'a', false, kNo, 0, 1}, {0, false, Unfinished::kByte, 1, 10}}},
      {"\\u cut short",
       R"(a\u002)",
       true,
       {{'a', false, kNo, 0, 1}, {0, false, Unfinished::kByte, 1, 6}}},
      {"a backslash at the cut",
       R"(a\)",
       true,
       {{'a', false, kNo, 0, 1}, {0, false, Unfinished::kByte, 1, 2}}},
      {"\\x at the end of a whole text",
       R"(a\x0)",
       false,
       {{'a', false, kNo, 0, 1},
        {'\\', false, kNo, 1, 2},
        {'x', false, kNo, 2, 3},
        {'0', false, kNo, 3, 4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CellsOf(Unquote(PlainStream(c.text), c.cut_off)), c.cells) << c.name;
  }

  // Under two layers, an escape of the second cut short by the first's takes both.
  const CellStream second = Unquote(Unquote(PlainStream(R"(z\\\x0)"), true), true);
  EXPECT_EQ(CellsOf(second),
            (std::vector<WantCell>{{'z', false, kNo, 0, 1}, {0, false, Unfinished::kByte, 1, 6}}));
  // And the second layer of a whole text decodes what the first gave.
  const CellStream twice = Unquote(Unquote(PlainStream(R"(\\x41\\u00e9)"), false), false);
  EXPECT_EQ(CellsOf(twice),
            (std::vector<WantCell>{
                {'A', false, kNo, 0, 5}, {0xC3, false, kNo, 5, 12}, {0xA9, false, kNo, 5, 12}}));
}

// A pending cell ends the stream for a token that reaches it: such a token is unfinished, and
// so is the pending cell itself.
TEST(SpellingTest, APendingEscapeEndsTheTokensThatReachIt) {
  const CellStream s = Unquote(PlainStream(R"(%4\x0)"), true);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s.known(), 2u);
  Tokens percent = ReadTokens(s, 0);
  EXPECT_EQ(TokensOf(percent), std::vector<WantToken>{Byte(1, '%')});
  EXPECT_EQ(percent.unfinished, Unfinished::kByte);
  Tokens pending = ReadTokens(s, 2);
  EXPECT_EQ(pending.count, 0u);
  EXPECT_EQ(pending.unfinished, Unfinished::kByte);

  const CellStream json = Unquote(PlainStream(R"(\u00\U0001)"), true);
  Tokens escape = ReadTokens(json, 0);
  EXPECT_EQ(escape.unfinished, Unfinished::kChar);
}

// Which layers are read: the plain text always, another only below an escape, two at most.
TEST(SpellingTest, LayersLookedInto) {
  auto layers = [](std::string_view text) {
    int count = 0;
    ForEachLayer(text, false, [&](const auto&) { ++count; });
    return count;
  };
  EXPECT_EQ(layers("plain"), 1);
  EXPECT_EQ(layers(R"(one \"layer\")"), 2);
  EXPECT_EQ(layers(R"(two \\\"layers\\\")"), 3);
  EXPECT_EQ(layers(R"(three \\\\\\\"layers\\\\\\\")"), 3);
}

}  // namespace
}  // namespace tolvane::base::masking
