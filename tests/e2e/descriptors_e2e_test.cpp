// The program started with a standard descriptor closed (`<&-`, `>&-`, `2>&-`): nothing it opens
// takes that number, so nothing meant for standard output or error lands in a file or socket.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/fake_platform.h"
#include "support/login_fakes.h"
#include "support/temp_dir.h"

namespace tolvane::e2e {
namespace {

const std::string kFiles = "/open-apis/contract/v1/files/";

class DescriptorsE2E : public ::testing::Test {
 protected:
  void SetUp() override { env_.WriteConfig(ProfileConfig(platform_.BaseURL(), "bot")); }

  fakes::FakePlatform platform_;
  Env env_;
  TempDir dir_;
};

// With standard error closed the log records are lost, never written into the file being
// downloaded, whether it is new or replaces an earlier one.
TEST_F(DescriptorsE2E, ClosedStandardErrorKeepsDownloadsWhole) {
  const std::string body(1000, 'b');
  platform_.Route("GET", kFiles + "f1", {.body = body});
  const std::string out = dir_.Join("a.pdf");
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "over an earlier file" : "a new file");
    if (force) std::ofstream(out) << "earlier";
    std::vector<std::string> args = {"contract", "download-file", "f1", "--output-file", out};
    if (force) args.push_back("--force");
    RunResult r = RunWithClosed(args, env_.vars(), {STDERR_FILENO});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Downloaded file to " + out + "\n");
    EXPECT_EQ(support::ReadFileText(out), body);
    EXPECT_EQ(support::DirEntries(dir_.path()), std::vector<std::string>{"a.pdf"});
  }
}

// With standard output closed, a command that prints fails as it does on a full device, its
// output never going into a socket or file the program opened.
TEST_F(DescriptorsE2E, ClosedStandardOutputFailsTheCommand) {
  platform_.Route("GET", kFiles + "f1", {.body = std::string(100 * 1000, 'r')});
  platform_.Route("GET", "/open-apis/contract/v1/contracts/7001", {.body = R"({"code":0})"});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"version"}, "write: bad file descriptor"},
      {{"contract", "get", "7001"}, "write: bad file descriptor"},
      {{"contract", "download-file", "f1", "--raw"},
       "copy open platform response: write: bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = RunWithClosed(c.args, env_.vars(), {STDOUT_FILENO});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(LastError(r), c.error);
  }
}

// A user login that cannot print its URL ends at once with that error, not after the time-out,
// and stores nothing.
TEST_F(DescriptorsE2E, LoginWithoutStandardOutputEndsAtOnce) {
  support::ServeAuthorizationServer(platform_);
  const std::string redirect = support::RedirectURL(support::FreeLoopbackPort());
  env_.WriteConfig(R"({"current_profile":"test","profiles":{"test":{"name":"test",)"
                   R"("environment":"dev","open_platform_base_url":")" +
                   platform_.BaseURL() + R"(","identities":{"bot":{},"user":{)" +
                   R"("client_id":"client-1","authorization_endpoint":")" + platform_.BaseURL() +
                   support::kAuthorizePath + R"(","token_endpoint":")" + platform_.BaseURL() +
                   support::kTokenPath + R"(","registration_endpoint":")" + platform_.BaseURL() +
                   support::kRegisterPath + R"(","redirect_url":")" + redirect + R"("}}}}})");
  const std::string before = support::ReadFileText(env_.config_dir() + "/config.json");
  RunResult r = RunWithClosed({"auth", "login", "--no-open-browser", "--timeout", "1m"},
                              env_.vars(), {STDOUT_FILENO});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(LastError(r), "write: bad file descriptor");
  EXPECT_EQ(support::ReadFileText(env_.config_dir() + "/config.json"), before);
  EXPECT_TRUE(platform_.Requests().empty());
}

// With standard input closed, /dev/stdin reads as an empty standard input, never as a file the
// program opened.
TEST_F(DescriptorsE2E, ClosedStandardInputReadsNothing) {
  const std::vector<std::string> args = {"contract", "create", "--input-file", "/dev/stdin"};
  RunResult empty = env_.Run(args);
  RunResult closed = RunWithClosed(args, env_.vars(), {STDIN_FILENO});
  EXPECT_EQ(closed.exit_code, empty.exit_code);
  EXPECT_EQ(closed.out, empty.out);
  EXPECT_EQ(LastError(closed), LastError(empty));
  EXPECT_EQ(platform_.Requests().size(), 2u * (empty.exit_code == 0));
}

}  // namespace
}  // namespace tolvane::e2e
