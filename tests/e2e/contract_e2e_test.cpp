/*
 * End-to-end tests of the contract command, run as a separate process against a fake open
 * platform. Each test writes a profile config into a scratch environment and runs the program with
 * arguments. It then checks the exit code, standard output, the last error, the structured log
 * records on standard error and the requests the fake received. Before each test the fixture
 * points the current profile at the fake with user as the default identity; tests needing another
 * setup rewrite the config first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/fake_platform.h"
#include "support/silent_listener.h"

namespace tolvane::e2e {
namespace {

using fakes::FakePlatform;

class ContractE2E : public ::testing::Test {
 protected:
  void SetUp() override { env_.WriteConfig(ProfileConfig(platform_.BaseURL(), "user")); }

  // Takes the arguments by value, so putting "contract" in front never changes the caller's vector
  // and cases can list only the subcommand.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "contract");
    return env_.Run(args);
  }

  FakePlatform platform_;
  Env env_;
};

// A token never crosses the network in the clear, nor goes to a base URL with user information:
// the request fails before anything is sent, and no part of the user information is shown.
TEST_F(ContractE2E, NoTokenOverPlainHttpToAnotherHost) {
  support::SilentListener elsewhere;
  const std::string host = "0.0.0.0:" + std::to_string(elsewhere.Port());
  struct Case {
    std::string base;
    std::string why;
  };
  // The expected messages show user information as "xxxxx", so neither the user name nor the
  // password may appear anywhere on standard error.
  const std::vector<Case> cases = {
      {"http://" + host, "\"http://" + host + "\"; use https (plain http only to a loopback host)"},
      {"http://u:pw@" + host, "\"http://xxxxx@" + host + "\" that carries user information"},
      {"https://someuser@" + host, "\"https://xxxxx@" + host + "\" that carries user information"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    env_.WriteConfig(ProfileConfig(c.base, "user"));
    Process get({"contract", "get", "7001", "--as", "bot"}, env_.vars());
    // The wait is bounded at 20 seconds, so a request stuck on the silent listener ends the case
    // instead of stalling the suite.
    RunResult r = get.Wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(LastError(r),
              "build open platform request: bot token not sent to open platform base url " + c.why);
    EXPECT_EQ(r.err.find("pw@"), std::string::npos);
    EXPECT_EQ(r.err.find("someuser"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  // Checked once after all three bases, so it proves that none of them reached the listener.
  EXPECT_FALSE(elsewhere.Contacted());
}

TEST_F(ContractE2E, ChecksComeBeforeTheProfileIsRead) {
  // No config is written here, so any case that read the profile would fail with a profile error
  // instead of its own message.
  Env bare;  // no profile at all
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"create", "--data", "[]"}, "command input must be a JSON object"},
      {{"template", "instantiate"}, "one of --input-file or --data is required"},
      {{"patch", "1"}, "--input-file or --data is required"},
      {{"approval", "start", "p1"}, "--input-file or --data is required"},
      {{"print-file", "--data", "x", "--input-file", "f"},
       "only one of --input-file or --data may be provided"},
      {{"text", "1", "--limit", "x"},
       "invalid value for --limit: \"x\" is not an integer"},
      {{"template", "list", "--page-size", "1e3"},
       "invalid value for --page-size: \"1e3\" is not an integer"},
      {{"approval", "get", "p1", "--data", "{}"},
       "contract approval get does not accept --input-file or --data"},
      {{"get", "1", "--output", "xml"}, "unsupported output format \"xml\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "contract");
    RunResult r = bare.Run(args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(LastError(r), c.error);
    // This record marks the start of profile lookup; its absence shows that argument checks ended
    // the run first.
    for (const Record& rec : ParseRecords(r.err)) {
      EXPECT_NE(rec.msg, "resolve open platform request context") << c.error;
    }
  }
  // Control case: valid arguments with no profile do reach lookup, and the empty current profile
  // name is quoted as "".
  RunResult r = bare.Run({"contract", "get", "1"});
  EXPECT_EQ(LastError(r), "profile \"\" not found");
  auto records = ParseRecords(r.err);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[1].msg, "resolve open platform request context");
  EXPECT_EQ(records[1].attrs, (std::vector<std::pair<std::string, std::string>>{
                                  {"profile", "<current>"},
                                  {"path", "/open-apis/contract/v1/contracts/1"},
                                  {"identity", "<default>"},
                                  {"policy", "any"}}));
  EXPECT_EQ(records[2].level, "ERROR");
  EXPECT_EQ(records[2].msg, "load open platform profile failed");
}

TEST_F(ContractE2E, EnumListRunsAsUserWhateverTheDefaultIdentity) {
  // The default identity becomes bot here, yet enum list must still send the user token.
  env_.WriteConfig(ProfileConfig(platform_.BaseURL(), "bot"));
  RunResult r = Run({"enum", "list", "--type", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/open-apis/contract/v1/mcp/enum_values");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer user-token");
  // A routed command follows the default identity to the plain path.
  platform_.Clear();
  r = Run({"get", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/open-apis/contract/v1/contracts/1");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer bot-token");
}

TEST_F(ContractE2E, FailedStatusRendersNothing) {
  // The body has leading spaces and a trailing newline; the expected error shows it trimmed.
  platform_.SetDefault({.status = 404, .body = "  {\"code\":1}\n"});
  RunResult r = Run({"get", "1", "--as", "bot"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(LastError(r), "open platform request failed with status 404: {\"code\":1}");
  auto records = ParseRecords(r.err);
  bool logged = false;
  for (const Record& rec : records) {
    if (rec.msg != "open platform request failed") continue;
    logged = true;
    EXPECT_EQ(rec.level, "ERROR");
    EXPECT_EQ(rec.Attr("status_code").value_or(""), "404");
  }
  EXPECT_TRUE(logged) << r.err;
}

TEST_F(ContractE2E, RenderForms) {
  // The id is above the signed 64-bit maximum, and the YAML must keep every digit. It also lists
  // keys sorted (code, data, msg), while the raw form keeps the server's order.
  platform_.SetDefault({.body = R"({"msg":"ok","code":0,"data":{"id":12345678901234567890}})"});
  RunResult r = Run({"get", "1", "--output", "yaml"});
  EXPECT_EQ(r.out, "code: 0\ndata:\n  id: 12345678901234567890\nmsg: \"ok\"\n");
  // With --raw the body is printed as received, and an --output value that would otherwise be
  // rejected is not an error.
  r = Run({"get", "1", "--raw", "--output", "nonsense"});
  EXPECT_EQ(r.out, R"({"msg":"ok","code":0,"data":{"id":12345678901234567890}})");
  // A 204 with an empty body succeeds and prints nothing, in both the rendered and the raw form.
  platform_.SetDefault({.status = 204, .body = ""});
  r = Run({"get", "1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  r = Run({"get", "1", "--raw"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

// --raw prints a large answer only once all of it arrived with a success status: whole, or not
// at all.
TEST_F(ContractE2E, RawAnswerIsAllOrNothing) {
  // 6 << 20 is 6,291,456 bytes (6 MiB).
  constexpr std::size_t kSize = std::size_t{6} << 20;
  struct Case {
    const char* name;
    fakes::ScriptedResponse answer;
    std::string want_error_prefix;  // empty: success
  };
  const std::vector<Case> cases = {
      {"whole", {.status = 200, .stream_bytes = kSize}, ""},
      {"cut short",
       {.status = 200, .stream_bytes = kSize, .cut_after_bytes = true},
       "read open platform response: "},
      {"failed status",
       {.status = 503, .stream_bytes = kSize},
       "open platform request failed with status 503: " + std::string(4096, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.SetDefault(c.answer);
    RunResult r = Run({"get", "1", "--raw"});
    if (c.want_error_prefix.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      // Compared with EXPECT_TRUE rather than EXPECT_EQ, so a failure prints the byte count
      // instead of megabytes of text.
      EXPECT_TRUE(r.out == std::string(kSize, 'x')) << r.out.size() << " bytes printed";
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.size(), 0u);
    EXPECT_TRUE(LastError(r).starts_with(c.want_error_prefix)) << LastError(r).substr(0, 200);
  }
}

TEST_F(ContractE2E, ExpiredOrMissingTokenNamesTheRemedy) {
  // Profile p has a user token that expired in 2001 and an empty bot identity; profile blank has
  // no base URL.
  env_.WriteConfig(R"({"current_profile":"p","profiles":{"p":{"name":"p","environment":"",
    "open_platform_base_url":")" +
                   platform_.BaseURL() + R"(",
    "identities":{"user":{"token":{"access_token":"t","token_type":"Bearer",
    "expiry":"2001-01-01T00:00:00Z"}},"bot":{}}},
    "blank":{"name":"blank","environment":"","identities":{"user":{},"bot":{}}}}})");
  RunResult r = Run({"get", "1"});
  EXPECT_EQ(LastError(r),
            "user identity token expired; run `tolvane auth login --profile p --as user` again");
  r = Run({"get", "1", "--as", "bot"});
  EXPECT_EQ(LastError(r),
            "bot identity is not authorized; run `tolvane auth login --profile p --as bot` first");
  r = Run({"get", "1", "--profile", "blank"});
  EXPECT_EQ(LastError(r),
            "open platform base url is not configured; run `tolvane config add --env dev --name "
            "blank` first");
  // All three failures happen before any request reaches the fake.
  EXPECT_TRUE(platform_.Requests().empty());
}

}  // namespace
}  // namespace tolvane::e2e
