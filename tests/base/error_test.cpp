/*
 * Checks how Error values build their text and keep their cause. System joins an operation, an
 * optional path and the lower-case system message. Wrap puts a context in front and keeps the
 * wrapped error as its cause. IsNotExist and sys_errno still report the system error through two
 * layers of wrapping.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/files.h"

namespace tolvane::base {
namespace {

TEST(ErrorTest, WrapKeepsTheCause) {
  Error inner = Error::System("open", "/x/config.json", ENOENT);
  EXPECT_EQ(inner.text(), "open /x/config.json: no such file or directory");
  Error outer = Error::Wrap("read config", inner);
  Error twice = Error::Wrap("load", outer);
  EXPECT_EQ(twice.text(), "load: read config: open /x/config.json: no such file or directory");
  ASSERT_NE(twice.cause(), nullptr);
  EXPECT_EQ(twice.cause()->text(), outer.text());
  EXPECT_TRUE(twice.IsNotExist());
  EXPECT_EQ(twice.sys_errno(), ENOENT);
  EXPECT_FALSE(Error("plain").IsNotExist());
  EXPECT_EQ(Error("plain").cause(), nullptr);
}

TEST(ErrorTest, SystemTextsAreLowerCase) {
  struct Case {
    std::string op;
    std::string path;
    int err;
    std::string want;
  };
  std::vector<Case> cases = {
      {"open", "/p", EACCES, "open /p: permission denied"},
      {"write", "", ENOSPC, "write: no space left on device"},
      {"mkdir", "/d", EEXIST, "mkdir /d: file exists"},
  };
  // The second case has an empty path, so the text goes straight from the operation to the colon,
  // with no space between.
  for (const Case& c : cases) EXPECT_EQ(Error::System(c.op, c.path, c.err).text(), c.want);
}

TEST(ErrorTest, ReadFileOfAMissingFileIsNotExist) {
  auto data = ReadFile("/nonexistent-dir-for-tolvane/x");
  ASSERT_FALSE(data.has_value());
  EXPECT_TRUE(data.error().IsNotExist());
}

}  // namespace
}  // namespace tolvane::base
