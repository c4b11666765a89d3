/*
 * Runs the program through the e2e harness and checks its help output. Help pages go to standard
 * output, match golden files, exit with 0, write nothing to standard error and leave the
 * configuration directory empty. An unknown topic instead fails with status 1 and a single ERROR
 * record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace tolvane::e2e {
namespace {

// Finds the golden file from this source file's own path (two directories up, then
// cli/testdata/help), so the result does not depend on the working directory; a file that cannot
// be opened is reported as a test failure.
std::string ReadGolden(const std::string& name) {
  std::filesystem::path path = std::filesystem::path(__FILE__).parent_path().parent_path() / "cli" /
                               "testdata" / "help" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HelpE2eTest, PagesOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string golden;
  };
  // An empty golden name checks only the page's opening lines: "-h" standing where the --data
  // value belongs still yields the contract create page.
  const std::vector<Case> cases = {
      {{}, "root.golden"},
      {{"help", "contract", "get"}, "contract_get.golden"},
      {{"contract", "get", "1", "-h"}, "contract_get.golden"},
      {{"contract", "create", "--data", "-h"}, ""},  // a help option in a value position
  };
  for (const auto& c : cases) {
    Env env;
    RunResult r = env.Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "a help page writes no record and no notice";
    if (!c.golden.empty()) {
      EXPECT_EQ(r.out, ReadGolden(c.golden));
    } else {
      EXPECT_TRUE(r.out.starts_with("Name:\n  contract create\n")) << r.out;
    }
    // Passes when the directory was never made or was made but left empty.
    EXPECT_FALSE(std::filesystem::exists(env.config_dir()) &&
                 !std::filesystem::is_empty(env.config_dir()))
        << "help touches no file of the configuration directory";
  }
}

TEST(HelpE2eTest, UnknownTopicFails) {
  Env env;
  RunResult r = env.Run({"help", "contract", "foo", "bar"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  auto records = ParseRecords(r.err);
  ASSERT_EQ(records.size(), 1u) << r.err;
  EXPECT_EQ(records[0].level, "ERROR");
  EXPECT_EQ(records[0].msg, "command failed");
  ASSERT_EQ(records[0].attrs.size(), 1u);
  EXPECT_EQ(records[0].attrs[0].first, "error");
  EXPECT_EQ(records[0].attrs[0].second,
            "unknown help topic \"contract foo\"; run `tolvane help` to list available commands");
  // The record as written: the error value quoted once more in %q form.
  EXPECT_NE(r.err.find(" level=ERROR msg=\"command failed\" error=\"unknown help topic "
                       "\\\"contract foo\\\"; run `tolvane help` to list available commands\"\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace tolvane::e2e
