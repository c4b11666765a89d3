#include "base/tabwriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.h"

namespace tolvane::base {
namespace {

struct TabCase {
  std::string name;
  int min_width;
  int tab_width;
  int padding;
  char pad_char;
  std::string in;
  std::string want;
};

std::string Format(const TabCase& c) {
  StringWriter out;
  TabWriter w(out, c.min_width, c.tab_width, c.padding, c.pad_char);
  w.Write(c.in);
  EXPECT_TRUE(w.Flush());
  return out.str();
}

TEST(TabWriterTest, Table) {
  const std::vector<TabCase> cases = {
      {"empty", 0, 0, 2, ' ', "", ""},
      {"no tabs", 0, 0, 2, ' ', "a\nbb\n", "a\nbb\n"},
      {"lone tab on last line", 8, 0, 1, '.', "\t", ""},
      {"unterminated last line", 8, 0, 1, '.', "*\t*", "*.......*"},
      {"terminated last line", 8, 0, 1, '.', "*\t*\n", "*.......*\n"},
      {"trailing tab", 8, 0, 1, '.', "*\t*\t", "*.......*"},
      {"min width", 8, 0, 1, '.', "a\tb\tc\naa\tbbb\tcccc\naaa\tbbbb\n",
       "a.......b.......c\naa......bbb.....cccc\naaa.....bbbb\n"},
      {"column only where lines reach it", 8, 0, 1, '.',
       "a\tb\tc\naa\tbbb\tcccc\tddddd\naaa\tbbbb\n",
       "a.......b.......c\naa......bbb.....cccc....ddddd\naaa.....bbbb\n"},
      {"no padding", 1, 0, 0, '.', "1\t2\t3\t4\n11\t222\t3333\t44444\n",
       "1.2..3...4\n11222333344444\n"},
      {"trailing tabs give padded cells", 8, 0, 1, ' ',
       "a\tè\tc\t\naa\tèèè\tcccc\tddddd\t\naaa\tèèèè\t\n",
       "a       è       c       \naa      èèè     cccc    ddddd   \naaa     èèèè    \n"},
      // A line with fewer cells ends the block of a column; the next block is measured alone.
      {"block ends at shorter line", 0, 0, 1, ' ', "a\tb\tc\naaaa\tb\na\tbbbbbb\tc\n",
       "a    b c\naaaa b\na    bbbbbb c\n"},
      {"one-cell line splits column 0", 0, 0, 2, ' ', "a\tb\nccc\n\tlong\nd\te\n",
       "a  b\nccc\n   long\nd  e\n"},
      {"empty cells", 0, 0, 1, '.', "\tx\n\t\ty\n", ".x\n..y\n"},
      {"ragged", 0, 0, 1, '.', "a\tb\tc\td\nxx\n\t\nyyy\tz\n", "a.b.c.d\nxx\n....\nyyy.z\n"},
      // Width counts code points, not bytes or display columns.
      {"chinese", 0, 0, 2, ' ', "名称\t值\n合同编号\tx\nid\t42\n",
       "名称    值\n合同编号  x\nid    42\n"},
      {"invalid byte counts one", 0, 0, 1, '.', "\xe4\tx\nab\ty\n", "\xe4..x\nab.y\n"},
      {"help rows", 0, 0, 2, ' ',
       "  --profile <name>\tprofile name\n  --as <identity>\tidentity to use\n  -o\tout\n",
       "  --profile <name>  profile name\n  --as <identity>   identity to use\n"
       "  -o                out\n"},
      {"vertical tab ends a cell", 0, 0, 1, '.', "a\vb\naaa\vb\n", "a...b\naaa.b\n"},
      // A form feed ends the line and every block.
      {"form feed", 0, 0, 1, '.', "a\tb\fccc\td\n", "a.b\nccc.d\n"},
      {"newline keeps block", 0, 0, 1, '.', "a\tb\nccc\td\n", "a...b\nccc.d\n"},
      // Text between two 0xFF bytes is opaque: its tabs are text, the escapes take no room.
      {"escape", 0, 0, 1, '.', "\377ab\xff\tx\nabcd\ty\n", "\377ab\xff...x\nabcd.y\n"},
      {"escaped tab", 0, 0, 1, '.', "\377a\tb\xff\tc\n", "\377a\tb\xff.c\n"},
      {"unclosed escape", 0, 0, 1, '.', "a\tb\n\377c\td\n", "a.b\n\377c\td\n"},
      // Tab padding rounds the column up to the tab width.
      {"tab padding", 0, 8, 1, '\t', "a\tb\naaaaaaaaa\tc\n", "a\t\tb\naaaaaaaaa\tc\n"},
      {"tab padding without width", 0, 0, 1, '\t', "a\tb\n", "ab\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c), c.want) << c.name;
}

TEST(TabWriterTest, WritesSplitAnywhereGiveTheSameOutput) {
  const std::string in = "名称\t值\tz\n合同编号\tx\n\377a\tb\xff\tq\nlast\tline";
  StringWriter whole;
  TabWriter w1(whole, 0, 0, 2, ' ');
  w1.Write(in);
  ASSERT_TRUE(w1.Flush());
  for (std::size_t split = 0; split <= in.size(); ++split) {
    StringWriter parts;
    TabWriter w2(parts, 0, 0, 2, ' ');
    w2.Write(in.substr(0, split));
    w2.Write(in.substr(split));
    ASSERT_TRUE(w2.Flush());
    EXPECT_EQ(parts.str(), whole.str()) << split;
  }
}

// Counts the writes it receives and can fail them.
class CountingWriter : public Writer {
 public:
  Status Write(std::string_view data) override {
    ++writes;
    if (fail) return Fail("write /dev/out: broken pipe");
    text.append(data);
    return {};
  }
  int writes = 0;
  bool fail = false;
  std::string text;
};

TEST(TabWriterTest, OutputOnlyOnFlushInOneWrite) {
  CountingWriter out;
  TabWriter w(out, 0, 0, 2, ' ');
  w.Write("a\tb\n");
  w.Write("single\n");
  w.Write("cc\td\n");
  EXPECT_EQ(out.writes, 0);
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(out.writes, 1);
  EXPECT_EQ(out.text, "a  b\nsingle\ncc  d\n");

  // The writer starts afresh after a flush: earlier widths do not carry over.
  w.Write("x\ty\n");
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(out.text, "a  b\nsingle\ncc  d\nx  y\n");
}

// Where lines of one cell end the column blocks, a long table goes out while it is written, in
// pieces of 64 KiB; the first failed write ends the output and is reported at once.
TEST(TabWriterTest, LongOutputInPieces) {
  std::string in;
  for (int i = 0; in.size() < (400 << 10); ++i) {
    in += "key " + std::to_string(i) + "\tvalue\n";
    if (i % 10 == 0) in += "one cell\n";
  }
  StringWriter whole;
  TabWriter w1(whole, 0, 0, 2, ' ');
  w1.Write(in);
  ASSERT_TRUE(w1.Flush());

  CountingWriter out;
  TabWriter w2(out, 0, 0, 2, ' ');
  w2.Write(in);
  EXPECT_GE(out.writes, 5) << "written before the flush";
  ASSERT_TRUE(w2.Flush());
  EXPECT_EQ(out.text, whole.str());

  CountingWriter failing;
  failing.fail = true;
  TabWriter w3(failing, 0, 0, 2, ' ');
  w3.Write(in);
  auto st = w3.status();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write /dev/out: broken pipe");
  EXPECT_FALSE(w3.Flush());
  EXPECT_EQ(failing.writes, 1) << "nothing is written after the failed write";
}

TEST(TabWriterTest, FlushReturnsTheWriteError) {
  CountingWriter out;
  out.fail = true;
  TabWriter w(out, 0, 0, 2, ' ');
  w.Write("a\tb\n");
  auto st = w.Flush();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write /dev/out: broken pipe");
}

}  // namespace
}  // namespace tolvane::base
