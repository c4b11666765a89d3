#include "base/io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::base {
namespace {

// Records each write and fails those from a given one on.
class RecordingWriter : public Writer {
 public:
  explicit RecordingWriter(int fail_from = -1) : fail_from_(fail_from) {}
  Status Write(std::string_view data) override {
    if (fail_from_ >= 0 && attempts++ >= fail_from_) return Fail("write /dev/out: broken pipe");
    writes.emplace_back(data);
    return {};
  }
  std::vector<std::string> writes;
  int attempts = 0;

 private:
  int fail_from_;
};

TEST(BufferedWriterTest, GathersWritesUntilFull) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> want;  // the writes made, the final Flush included
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"small pieces gather", {"ab", "c", "d"}, {"abcd"}},
      {"full buffer goes out whole", {"abc", "de", "f"}, {"abcde", "f"}},
      {"large piece goes out with what came before", {"a", "bcdefgh", "i"}, {"abcdefgh", "i"}},
      {"exact size", {"abcd", "e"}, {"abcd", "e"}},
      {"empty pieces", {"", "a", ""}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter out;
    BufferedWriter w(out, /*size=*/4);
    for (const std::string& p : c.pieces) ASSERT_TRUE(w.Write(p));
    ASSERT_TRUE(w.Flush());
    EXPECT_EQ(out.writes, c.want);
  }
}

TEST(BufferedWriterTest, AppendInPlaceAndSpill) {
  RecordingWriter out;
  BufferedWriter w(out, 4);
  w.buffer() += "ab";
  ASSERT_TRUE(w.Spill());
  EXPECT_TRUE(out.writes.empty());
  w.buffer() += "cdef";
  ASSERT_TRUE(w.Spill());
  EXPECT_EQ(out.writes, std::vector<std::string>{"abcdef"});
  EXPECT_TRUE(w.buffer().empty());
}

// The first failed write ends the output: nothing is written after it and every later call
// returns its error.
TEST(BufferedWriterTest, FailureIsFinal) {
  RecordingWriter out(/*fail_from=*/1);
  BufferedWriter w(out, 4);
  ASSERT_TRUE(w.Write("abcd"));
  auto st = w.Write("efgh");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write /dev/out: broken pipe");
  EXPECT_FALSE(w.Write("i"));
  w.buffer() += "jklm";
  EXPECT_FALSE(w.Spill());
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(out.writes, std::vector<std::string>{"abcd"});
  EXPECT_EQ(out.attempts, 2);
}

// A write that failed is reported at the end, and nothing is tried after it: output that goes
// on after a gap would look whole.
TEST(CheckedWriterTest, KeepsTheFirstFailure) {
  RecordingWriter out(/*fail_from=*/1);
  CheckedWriter w(out);
  ASSERT_TRUE(w.Write("a"));
  EXPECT_TRUE(w.status());
  EXPECT_FALSE(w.Write("b"));
  auto st = w.Write("c");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write /dev/out: broken pipe");
  ASSERT_FALSE(w.status());
  EXPECT_EQ(w.status().error().text(), "write /dev/out: broken pipe");
  EXPECT_EQ(out.writes, std::vector<std::string>{"a"});
  EXPECT_EQ(out.attempts, 2);
}

}  // namespace
}  // namespace tolvane::base
