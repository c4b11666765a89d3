// Hostile files and exhausted memory: every one ends as an ordinary failed command (its
// "command failed" record and status 1), never as a hang or an abort.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/fake_platform.h"
#include "support/login_fakes.h"
#include "support/temp_dir.h"

namespace tolvane::e2e {
namespace {

using fakes::FakePlatform;
namespace fs = std::filesystem;

// The profile file in place of which something else stands.
TEST(LimitsE2E, OwnedFilesMustBeRegular) {
  struct Case {
    std::string name;
    std::string kind;  // what the error calls it
    void (*make)(const std::string& path);
  };
  // Made beside the file, in the test's own configuration directory.
  const std::vector<Case> cases = {
      {"fifo", "a named pipe", [](const std::string& p) { ASSERT_TRUE(support::MakeFifo(p)); }},
      {"link to a fifo", "a named pipe",
       [](const std::string& p) {
         ASSERT_TRUE(support::MakeFifo(p + ".fifo"));
         fs::create_symlink(fs::path(p + ".fifo").filename(), p);
       }},
      {"link to a socket", "a socket",
       [](const std::string& p) {
         ASSERT_TRUE(support::MakeUnixSocket(p + ".sock"));
         fs::create_symlink(p + ".sock", p);
       }},
      {"directory", "a directory", [](const std::string& p) { fs::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    fs::create_directories(env.config_dir());
    const std::string path = env.config_dir() + "/config.json";
    c.make(path);
    auto start = std::chrono::steady_clock::now();
    RunResult r = env.Run({"contract", "get", "1", "--as", "bot"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(LastError(r), "read config: " + path + " is " + c.kind + ", not a regular file");
  }
}

TEST(LimitsE2E, InputFileFromPipesUpToItsLimit) {
  FakePlatform platform;
  Env env;
  env.WriteConfig(ProfileConfig(platform.BaseURL(), "bot"));

  // Scripts and agents pipe bodies in.
  RunResult piped = env.Run({"contract", "patch", "9", "--input-file", "/dev/stdin"}, R"({"x":1})");
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(platform.Last().method, "PATCH");
  EXPECT_EQ(platform.Last().body, R"({"x":1})");

  platform.Clear();
  RunResult endless = env.Run({"contract", "patch", "9", "--input-file", "/dev/zero"});
  EXPECT_EQ(endless.exit_code, 1) << endless.err;
  EXPECT_EQ(LastError(endless), "read command input file: /dev/zero is larger than 256 MiB");
  EXPECT_TRUE(platform.Requests().empty());
}

// libcurl refuses a response header line beyond its own limit and calls that running out of
// memory; the command fails naming the header instead.
TEST(LimitsE2E, ResponseHeaderTooLarge) {
  FakePlatform platform;
  platform.Route("GET", "/open-apis/contract/v1/contracts/7001",
                 {.headers = {{"X-Big", std::string(400 << 10, 'h')}}});
  Env env;
  env.WriteConfig(ProfileConfig(platform.BaseURL(), "bot"));
  RunResult r = env.Run({"contract", "get", "7001"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const fakes::RecordedRequest sent = platform.Last();
  ASSERT_EQ(sent.path, "/open-apis/contract/v1/contracts/7001");
  const std::string url =
      platform.BaseURL() + sent.path + (sent.raw_query.empty() ? "" : "?" + sent.raw_query);
  EXPECT_EQ(LastError(r),
            "perform open platform request: GET " + url + ": response header too large");
}

// A secret longer than the limit ends the command before anything is sent with it, with an error
// that names where it came from; none of its text reaches a record. At the limit it is used.
TEST(LimitsE2E, SecretsLongerThanTheLimit) {
  FakePlatform platform;
  support::ServeTenantToken(platform);
  platform.Route("GET", "/open-apis/contract/v1/contracts/7", {.body = R"({"code":0})"});
  const std::string over(16385, 'q');
  const std::string at_limit(16384, 'k');
  // The bot logged in before, its refresh token stored beside the access token.
  const std::string config =
      R"({"current_profile":"test","profiles":{"test":{"name":"test","environment":"dev",)"
      R"("open_platform_base_url":")" +
      platform.BaseURL() + R"(","bot_token_endpoint":")" + platform.BaseURL() +
      support::kTenantTokenPath +
      R"(","default_identity":"bot","identities":{"bot":{"app_id":"app","token":)"
      R"({"access_token":"bot-token","token_type":"Bearer","refresh_token":")" +
      over + R"("}}}}}})";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> vars;
    std::string error;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"option",
       {"auth", "login", "--as", "bot", "--app-secret", over},
       {},
       "--app-secret is too long (16385 bytes; at most 16384)"},
      {"variable",
       {"auth", "login", "--as", "bot"},
       {{"TOLVANE_BOT_APP_SECRET", over}},
       "TOLVANE_BOT_APP_SECRET is too long (16385 bytes; at most 16384)"},
      {"stored refresh token",
       {"contract", "get", "7"},
       {},
       "bot refresh token stored in profile \"test\" is too long (16385 bytes; at most 16384); run "
       "`tolvane auth login --profile test --as bot` again"},
      {"option at the limit", {"auth", "login", "--as", "bot", "--app-secret", at_limit}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.Clear();
    Env env;
    env.WriteConfig(config);
    std::map<std::string, std::string> vars = env.vars();
    vars.insert(c.vars.begin(), c.vars.end());
    RunResult r = e2e::Run(c.args, vars);
    if (c.error.empty()) {
      ASSERT_EQ(r.exit_code, 0) << r.err;
      ASSERT_EQ(platform.Requests().size(), 1u);
      EXPECT_NE(platform.Last().body.find(at_limit), std::string::npos);
      EXPECT_EQ(r.err.find("kkkkkkkk"), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(LastError(r), c.error);
    EXPECT_TRUE(platform.Requests().empty());
    EXPECT_EQ(r.err.find("qqqqqqqq"), std::string::npos);
  }
}

// Address space for the child: the program's own start needs far less, a 256 MiB input or an
// unbounded response far more.
constexpr std::size_t kAddressSpace = std::size_t{200} << 20;

// AddressSanitizer reserves terabytes of address space at start and reports a failed allocation
// by aborting instead of throwing std::bad_alloc, so this runs against a build without it:
// scripts/test builds the release binary and names it in TOLVANE_PLAIN_BINARY.
TEST(LimitsE2E, OutOfMemoryIsAnOrdinaryFailure) {
  std::string binary = TOLVANE_BINARY;
#if defined(__SANITIZE_ADDRESS__)
  binary = PlainBinary();
  if (binary.empty()) {
    GTEST_SKIP() << "needs a build without AddressSanitizer (TOLVANE_PLAIN_BINARY)";
  }
#endif
  FakePlatform platform;
  platform.Route("GET", "/open-apis/contract/v1/contracts/huge",
                 {.status = 200, .body = "", .stream_bytes = std::size_t{1} << 30});
  Env env;
  env.WriteConfig(ProfileConfig(platform.BaseURL(), "bot"));
  const std::vector<std::vector<std::string>> cases = {
      {"contract", "patch", "9", "--input-file", "/dev/zero"},
      // The answer is read whole: the allocation fails inside the transfer.
      {"contract", "get", "huge"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    RunResult r = RunBinary(binary, args, env.vars(), "", kAddressSpace);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(LastError(r), "out of memory");
  }
}

}  // namespace
}  // namespace tolvane::e2e
