#include "build/info.h"

#include <gtest/gtest.h>

namespace tolvane::build {
namespace {

TEST(BuildInfoTest, VersionLine) {
  struct Case {
    Info info;
    std::string want;
  };
  std::vector<Case> cases = {
      {{"tolvane", "", "", ""}, "tolvane version dev (commit unknown, built unknown)"},
      {{"tolvane", "1.2.3", "", ""}, "tolvane version 1.2.3 (commit unknown, built unknown)"},
      {{"tolvane", "1.2.3-beta.1", "abc1234", "2026-12-14T06:00:00Z"},
       "tolvane version 1.2.3-beta.1 (commit abc1234, built 2026-12-14T06:00:00Z)"},
      {{"", "", "", ""}, " version dev (commit unknown, built unknown)"},
      {{"tolvane", " ", "  ", ""}, "tolvane version   (commit   , built unknown)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.info.String(), c.want);
}

TEST(BuildInfoTest, CurrentOfAPlainBuild) {
  Info info = Current();
  EXPECT_EQ(info.Name, "tolvane");
  EXPECT_EQ(defaultString("", "dev"), "dev");
  EXPECT_EQ(defaultString(" ", "dev"), " ");
  // A plain build fixes none of the three texts.
  if (std::string(Version).empty()) {
    EXPECT_EQ(info.String(), "tolvane version dev (commit unknown, built unknown)");
  }
}

}  // namespace
}  // namespace tolvane::build
