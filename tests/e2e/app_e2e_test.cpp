#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "e2e/harness.h"
#include "fakes/fake_platform.h"

namespace tolvane::e2e {
namespace {

using fakes::FakePlatform;

const char* kVersionLine = "tolvane version dev (commit unknown, built unknown)\n";

// The records of one failed run end with exactly one "command failed" carrying the error.
void ExpectCommandFailed(const RunResult& r, const std::string& error) {
  EXPECT_EQ(r.exit_code, 1) << r.err;
  auto records = ParseRecords(r.err);
  int failed = 0;
  for (const Record& rec : records) {
    if (rec.msg == "command failed") ++failed;
  }
  EXPECT_EQ(failed, 1) << r.err;
  ASSERT_FALSE(records.empty());
  const Record& last = records.back();
  EXPECT_EQ(last.level, "ERROR");
  EXPECT_EQ(last.msg, "command failed");
  ASSERT_EQ(last.attrs.size(), 1u);
  EXPECT_EQ(last.attrs[0].first, "error");
  EXPECT_EQ(last.attrs[0].second, error);
}

TEST(TopLevelTest, NoArgumentsPrintsTheRootPage) {
  Env env;
  RunResult r = env.Run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with("Name:\n  tolvane\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(TopLevelTest, VersionForms) {
  Env env;
  for (std::vector<std::string> args : {std::vector<std::string>{"version"},
                                        {"-v"},
                                        {"-version"},
                                        {"--version"},
                                        {"version", "extra"}}) {
    RunResult r = env.Run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    EXPECT_EQ(r.out, kVersionLine);
    EXPECT_EQ(r.err, "") << "the version line writes no record";
  }
}

TEST(TopLevelTest, ApiIsRefused) {
  Env env;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"api", "call", "GET", "/open-apis/x"}, {"api", "--help"}}) {
    RunResult r = env.Run(args);
    EXPECT_EQ(r.out, "");
    ExpectCommandFailed(r, "api call 暂未开放使用，请使用已开放的结构化命令");
    EXPECT_EQ(r.err.find("run command"), std::string::npos);
  }
}

TEST(TopLevelTest, UnknownFirstWords) {
  Env env;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  std::vector<Case> cases = {
      {{"Contract"}, "unknown command \"Contract\""},
      {{""}, "unknown command \"\""},
      {{"-V"}, "unknown command \"-V\""},
      {{"contract", "-v"}, "unknown contract subcommand \"-v\""},
      {{"contract"}, "missing contract subcommand"},
  };
  for (const Case& c : cases) {
    RunResult r = env.Run(c.args);
    EXPECT_EQ(r.out, "");
    ExpectCommandFailed(r, c.error);
    auto records = ParseRecords(r.err);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].level, "INFO");
    EXPECT_EQ(records[0].msg, "run command");
  }
}

TEST(TopLevelTest, RunCommandRecordMasksTheSecret) {
  Env env;
  struct Case {
    std::vector<std::string> args;
    std::string logged;
  };
  std::vector<Case> cases = {
      {{"x", "--app-secret", "s1"}, "x --app-secret [REDACTED]"},
      {{"x", "-app-secret", "s2"}, "x -app-secret [REDACTED]"},
      {{"x", "--app-secret=s3"}, "x --app-secret=[REDACTED]"},
      {{"x", "-app-secret=s4=5"}, "x -app-secret=[REDACTED]"},
      {{"x", "---APP-Secret", "s5"}, "x ---APP-Secret [REDACTED]"},
      {{"x", "--App-SECRET=s6"}, "x --App-SECRET=[REDACTED]"},
      {{"x", "--app-secret"}, "x --app-secret"},
      {{"x", "--app-secretive", "v"}, "x --app-secretive v"},
      // The password of a URL in any argument, in the option's value or after "=", whether the
      // URL parses or not.
      {{"config", "add", "--name", "p", "--resource-metadata-url",
        "https://user:s3cret-pw@127.0.0.1:1/prm"},
       "config add --name p --resource-metadata-url https://xxxxx@127.0.0.1:1/prm"},
      {{"x", "--redirect-url=http://user:pw-two@127.0.0.1:8000/callback"},
       "x --redirect-url=http://xxxxx@127.0.0.1:8000/callback"},
      {{"x", "-redirect-url", "http://u:pw#three@127.0.0.1:8000/cb"},
       "x -redirect-url http://xxxxx@127.0.0.1:8000/cb"},
      {{"x", "https:/u:pw-four@host/x", "https://h/p@q"}, "x https:/xxxxx@host/x https://h/p@q"},
      {{"x", ":/user:pw-five@host/x"}, "x :/xxxxx@host/x"},
  };
  for (const Case& c : cases) {
    RunResult r = env.Run(c.args);
    auto records = ParseRecords(r.err);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].msg, "run command");
    EXPECT_EQ(records[0].Attr("args").value_or("<none>"), c.logged);
    for (const char* secret : {"s1", "s2", "s3", "s4", "s5", "s6"}) {
      EXPECT_EQ(r.err.find(std::string("=") + secret), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(std::string(" ") + secret), std::string::npos) << r.err;
    }
    for (const char* password : {"s3cret-pw", "pw-two", "three", "pw-four", "pw-five"}) {
      EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
    }
  }
}

// A secret typed where it does not belong comes back quoted in an error; neither the error nor
// any record nor standard output may carry it, whichever layer refuses the argument.
TEST(TopLevelTest, SecretNeverLeavesTheRunWhereverItIsTyped) {
  FakePlatform platform;
  Env env;
  env.WriteConfig(ProfileConfig(platform.BaseURL(), "bot"));
  const std::string secret = "S3cr3t-Value";
  const std::vector<std::vector<std::string>> cases = {
      {"--app-secret=" + secret},
      {"-APP-SECRET", secret},
      {"contract", "--app-secret=" + secret},
      {"contract", "get", "1", "--app-secret=" + secret},
      {"contract", "get", "--app-secret", secret},
      {"contract", "cooperation", "--app-secret=" + secret},
      {"payment", "--app-secret=" + secret},
      {"payment", "get", "p", "--contract", "c", "---app-secret=" + secret},
      {"mdm", "vendor", "--app-secret=" + secret},
      {"help", "contract", "--app-secret=" + secret},
      {"contract", "get", secret, "--app-secret", secret},
      {"config", "add", "--app-secret=" + secret},
      {"skills", "install", "--app-secret=" + secret},
      {"update", "check", "--app-secret=" + secret},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    RunResult r = env.Run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    // The flag parsers write their own message and option list before the records.
    auto records = support::ParseLogRecords(r.err);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().msg, "command failed");
  }
}

// Standard output on a full device: every command whose output did not arrive fails with the
// write error, whether it looked at the result itself (help, a rendered answer) or not.
TEST(TopLevelTest, OutputThatCannotBeWrittenFailsEveryCommand) {
  FakePlatform platform;
  platform.Route("GET", "/open-apis/contract/v1/files/F1", {.body = "content"});
  Env env;
  env.WriteConfig(ProfileConfig(platform.BaseURL(), "user"));
  const std::string download = env.home() + "/c.pdf";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"version"},
      {"-v"},
      {"help"},
      {"contract", "get", "1"},
      {"auth", "status", "--as", "bot"},
      {"auth", "use", "--as", "bot"},
      {"skills", "list"},
      {"skills", "install", "--target", env.home() + "/skills"},
      {"contract", "download-file", "F1", "--as", "bot", "--output-file", download},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    RunResult r = RunWithStdout(args, env.vars(), "/dev/full");
    ExpectCommandFailed(r, "write: no space left on device");
  }
}

// Standard output whose close fails (a network file system may report a lost write only
// then): the command fails with that error, though every write went through.
TEST(TopLevelTest, OutputWhoseCloseFailsFailsTheCommand) {
  Env env;
  auto vars = FileCallsEnv(env.vars(), env.home());
  vars["TOLVANE_SHIM_CLOSE_STDOUT"] = std::to_string(EIO);
  RunResult r = e2e::Run({"version"}, vars);
  EXPECT_EQ(r.out, kVersionLine);
  ExpectCommandFailed(r, "write: input/output error");
}

TEST(TopLevelTest, UnresolvableConfigDirFailsEveryCommand) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"version"}, {"help"}, {"contract", "get", "1"}}) {
    RunResult r = e2e::Run(args, {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(r.out, "");
    ExpectCommandFailed(r, "resolve user home: HOME is not set");
  }
}

}  // namespace
}  // namespace tolvane::e2e
