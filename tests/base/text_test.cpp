#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::base {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(QuoteTest, Table) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Invalid UTF-8: every offending byte on its own.
      {"\xff", R"("\xff")"},
      {"a\xe4\xb8", R"("a\xe4\xb8")"},                // truncated 中
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\x80x", R"("\x80x")"},                        // stray continuation byte
      // Printable text of every script stays readable.
      {"合同 ¥100 – ok", "\"合同 ¥100 – ok\""},
      {"e\u0301", "\"e\u0301\""},        // combining mark
      {"\U0001F600", "\"\U0001F600\""},  // emoji (So)
      {"\uFFFD", "\"\uFFFD\""},          // a real replacement character is printable
      // Not printable: spaces other than U+0020, format characters, C1 controls.
      {"\u3000", R"("\u3000")"},
      {"a\u00a0b", R"("a\u00a0b")"},
      {"\u200b", R"("\u200b")"},
      {"\ufeff", R"("\ufeff")"},
      {"\u2028", R"("\u2028")"},
      {"\u0085", R"("\u0085")"},
      // Private use and unassigned code points.
      {"\ue000", R"("\ue000")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"\U000E0000", R"("\U000e0000")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in.size();
  }
}

TEST(IsPrintTest, Categories) {
  struct Case {
    char32_t c;
    bool want;
  };
  const std::vector<Case> cases = {
      {U' ', true},    {U'a', true},      {U'~', true},      {0x4E2D, true},  // 中
      {0x0301, true},  {0x00B5, true},    {0x20AC, true},    {0x1F600, true}, {0x00, false},
      {U'\t', false},  {0x7F, false},     {0x9F, false},     {0x00A0, false}, {0x3000, false},
      {0x200B, false}, {0xFEFF, false},   {0x2028, false},   {0x2029, false}, {0xD800, false},
      {0xE000, false}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPrint(c.c), c.want) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

TEST(TrimSpaceTest, Table) {
  const std::vector<QuoteCase> cases = {
      {"", ""},
      {"  ", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \r\n", "abc"},
      {"a b", "a b"},
      {"\u00a0\u3000x\u3000\u00a0", "x"},
      {"\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u0085id\u0085", "id"},
      {"\u3000中 文\u3000", "中 文"},
      // Not white space: zero-width space, BOM, and invalid bytes stop trimming.
      {"\u200bx\u200b", "\u200bx\u200b"},
      {"\ufeffx", "\ufeffx"},
      {" \xffx\xa0 ", "\xffx\xa0"},
      {" \xe3\x80 ", "\xe3\x80"},  // a truncated U+3000 is not a space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
  }
}

TEST(FieldsTest, Table) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\n ", {}},
      {"cli:tools", {"cli:tools"}},
      {"cli:tools  cli:resources", {"cli:tools", "cli:resources"}},
      {"\ta\r\nb \u3000c\u00a0", {"a", "b", "c"}},
      // Not white space: zero-width space and invalid bytes stay inside a word.
      {"a\u200bb \xff", {"a\u200bb", "\xff"}},
      {"\xe3\x80 x", {"\xe3\x80", "x"}},  // a truncated U+3000 is not a space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fields(c.in), c.want) << Quote(c.in);
  }
}

TEST(DecodeRuneTest, ValidAndInvalid) {
  struct Case {
    std::string in;
    char32_t rune;
    std::size_t len;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"a", U'a', 1, true},
      {"\xc2\xa0", 0xA0, 2, true},
      {"中", 0x4E2D, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\xc1\xbf", 0xFFFD, 1, false},          // overlong
      {"\xe0\x9f\xbf", 0xFFFD, 1, false},      // overlong
      {"\xf0\x8f\xbf\xbf", 0xFFFD, 1, false},  // overlong
      {"\xed\xbf\xbf", 0xFFFD, 1, false},      // surrogate
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xe4\xb8", 0xFFFD, 1, false},      // truncated
      {"\xe4\x41\x41", 0xFFFD, 1, false},  // not a continuation
      {"\xbf", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    std::size_t len = 99;
    bool valid = !c.valid;
    EXPECT_EQ(DecodeRune(c.in, 0, &len, &valid), c.rune) << Quote(c.in);
    EXPECT_EQ(len, c.len) << Quote(c.in);
    EXPECT_EQ(valid, c.valid) << Quote(c.in);
  }
  std::size_t len = 99;
  bool valid = true;
  DecodeRune("ab", 2, &len, &valid);
  EXPECT_EQ(len, 0u);
  EXPECT_FALSE(valid);
}

TEST(Utf8Test, AppendAndCount) {
  std::string out;
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x4E2D}, char32_t{0x1F600}}) {
    AppendRune(out, c);
  }
  EXPECT_EQ(out, "aé中\U0001F600");
  out.clear();
  AppendRune(out, 0xD800);
  AppendRune(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");

  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("a中\U0001F600"), 3u);
  EXPECT_EQ(RuneCount("a\xe4\xb8z"), 4u);  // each invalid byte counts
}

TEST(Utf8Test, IsValidUTF8) {
  struct Case {
    std::string in;
    bool want;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii \x7f", true},
      {"s\xc3\xa9"
       "cret-\xe5\xaf\x86\U0001F600",
       true},                       // "sécret-密😀"
      {"\x80", false},              // a continuation byte on its own
      {"s3cr\x80t-value", false},   // the same inside ASCII
      {"\xff", false},              // never in UTF-8
      {"\xe4\xb8", false},          // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUTF8(c.in), c.want) << Quote(c.in);
}

TEST(AsciiCaseTest, OnlyAsciiLettersChange) {
  EXPECT_EQ(AsciiLower("Bot-ID_9 ÄÉ"), "bot-id_9 ÄÉ");
  EXPECT_EQ(AsciiUpper("bot-id_9 äé"), "BOT-ID_9 äé");
}

TEST(JoinTest, Separators) {
  EXPECT_EQ(Join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(Join(std::vector<std::string>{"a"}, ", "), "a");
  EXPECT_EQ(Join(std::vector<std::string_view>{"a", "", "c"}, ","), "a,,c");
}

}  // namespace
}  // namespace tolvane::base
