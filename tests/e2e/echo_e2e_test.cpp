// Servers that echo what they were sent, in the spellings their encoders choose: no token,
// secret or code the program sends comes back out of it, in a record or in the final error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/fake_platform.h"
#include "support/login_fakes.h"
#include "support/temp_dir.h"

namespace tolvane::e2e {
namespace {

using fakes::FakePlatform;
using fakes::RecordedRequest;

// Stored tokens with the characters encoders spell in other ways.
constexpr const char* kUserToken = "utok-5/+=<q>&r";
constexpr const char* kBotToken = "btok-9/+=<x>&y";

class EchoE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.WriteConfig(R"({"current_profile":"test","profiles":{"test":{"name":"test",)"
                     R"("environment":"dev","open_platform_base_url":")" +
                     platform_.BaseURL() + R"(","bot_token_endpoint":")" + platform_.BaseURL() +
                     support::kTenantTokenPath +
                     R"(","identities":{)"
                     R"("user":{"token":{"access_token":"utok-5/+=<q>&r","token_type":"Bearer"}},)"
                     R"("bot":{"app_id":"app","token":{"access_token":"btok-9/+=<x>&y",)"
                     R"("token_type":"Bearer"}}}}}})");
  }

  // Every request is answered 403 with the bearer token of its Authorization header in the
  // message, spelled by spell.
  void EchoTokens(std::string (*spell)(const std::string& token)) {
    platform_.SetDefault({.status = 403, .make_body = [spell](const RecordedRequest& req) {
                            std::string token = req.Header("Authorization");
                            if (token.starts_with("Bearer ")) token.erase(0, 7);
                            return R"({"code":40003,"msg":"echo:Bearer )" + spell(token) + R"("})";
                          }});
  }

  FakePlatform platform_;
  Env env_;
  TempDir dir_;
};

// A token that comes back in a server's error answer, on every API road: buffered, streamed
// down, streamed up; as either identity.
TEST_F(EchoE2E, TokenEchoedByTheOpenPlatformIsMaskedOnEveryRoad) {
  EchoTokens([](const std::string& token) { return token; });
  const std::string file = dir_.WriteFile("a.pdf", "%PDF");
  struct Case {
    std::vector<std::string> args;
    std::string token;
  };
  const std::vector<Case> cases = {
      {{"contract", "get", "7001", "--as", "bot"}, kBotToken},
      {{"contract", "get", "7001", "--as", "user"}, kUserToken},
      {{"contract", "search", "--as", "bot", "--data", "{}"}, kBotToken},
      {{"contract", "download-file", "f1", "--raw", "--as", "bot"}, kBotToken},
      {{"contract", "upload-file", "--file", file, "--file-type", "pdf", "--as", "bot"}, kBotToken},
      {{"payment", "get", "p1", "--contract", "c1", "--as", "bot"}, kBotToken},
      {{"mdm", "vendor", "get", "v1", "--as", "user"}, kUserToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    platform_.Clear();
    RunResult r = env_.Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(platform_.Last().Header("Authorization").find(c.token), std::string::npos);
    const std::string error = LastError(r);
    EXPECT_NE(error.find(R"(status 403: {"code":40003,"msg":"echo:Bearer [REDACTED]"})"),
              std::string::npos)
        << error;
    EXPECT_EQ(r.err.find("tok-"), std::string::npos) << r.err;
  }
}

// What real encoders write of a token: each spelling, and a mix of them, is masked.
TEST_F(EchoE2E, TokenEchoedInOtherSpellings) {
  struct Case {
    std::string name;
    std::string (*spell)(const std::string&);
  };
  const std::vector<Case> cases = {
      {"JSON with \\/",
       [](const std::string&) { return std::string(R"(btok-9\/+=\u003cx\u003e\u0026y)"); }},
      {"upper-case escapes",
       [](const std::string&) {
         return std::string(R"(btok-9\u002F\u002B\u003D\u003Cx\u003E\u0026y)");
       }},
      {"percent-encoded, / as it is",
       [](const std::string&) { return std::string("btok-9/%2B%3D%3Cx%3E%26y"); }},
      {"HTML references",
       [](const std::string&) { return std::string("btok-9&#x2F;&#43;&#61;&lt;x&gt;&amp;y"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoTokens(c.spell);
    RunResult r = env_.Run({"contract", "get", "7001", "--as", "bot"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(LastError(r).find(R"("msg":"echo:Bearer [REDACTED]"})"), std::string::npos)
        << LastError(r);
    EXPECT_EQ(r.err.find("tok-"), std::string::npos) << r.err;
  }
}

// An app secret that a token endpoint echoes in its 400 answer, spelled as real encoders write
// it, and mixed: never shown.
TEST_F(EchoE2E, AppSecretEchoedByTheTokenEndpointInEverySpelling) {
  const std::string secret = "q3Vx9+Tz/8kLm2<Pq7&Rs0Wd==";
  const std::vector<std::string> spellings = {
      R"(q3Vx9+Tz\/8kLm2\u003cPq7\u0026Rs0Wd==)",
      R"(q3Vx9\u002BTz\u002F8kLm2\u003CPq7\u0026Rs0Wd\u003D\u003D)",
      "q3Vx9%2BTz/8kLm2%3CPq7%26Rs0Wd%3D%3D",
      "q3Vx9&#43;Tz&#x2F;8kLm2&lt;Pq7&amp;Rs0Wd&#61;&#61;",
      R"(q3Vx9%2bTz\/8kLm2&lt;Pq7\u0026Rs0Wd%3d&#x3D;)",
  };
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    platform_.Route("POST", support::kTenantTokenPath,
                    {.status = 400, .make_body = [spelling](const RecordedRequest&) {
                       return R"({"error":"invalid_client","echo":")" + spelling + R"("})";
                     }});
    auto vars = env_.vars();
    vars["TOLVANE_BOT_APP_ID"] = "app-1";
    vars["TOLVANE_BOT_APP_SECRET"] = secret;
    RunResult r = e2e::Run({"auth", "login", "--as", "bot"}, vars);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(LastError(r),
              R"(tenant access token request failed with status 400: {"error":"invalid_client",)"
              R"("echo":"[REDACTED]"})");
    EXPECT_EQ(r.err.find("q3Vx9"), std::string::npos) << r.err;
  }
}

// A value too short to be a real secret is masked only as a whole value: a server's JSON answer
// keeps its shape when the secret is a colon or a comma.
TEST_F(EchoE2E, AShortSecretLeavesTheAnswerWhole) {
  const std::string body = R"({"error": "invalid_request","error_description":"bad, very: bad"})";
  platform_.Route("POST", support::kTenantTokenPath, {.status = 400, .body = body});
  for (const std::string secret : {":", ",", R"(": ")"}) {
    SCOPED_TRACE(secret);
    RunResult r =
        env_.Run({"auth", "login", "--as", "bot", "--app-id", "app-1", "--app-secret", secret});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(LastError(r), "tenant access token request failed with status 400: " + body);
  }
}

// The refresh token stored beside an access token is a secret as well: an open platform that
// issued it and echoes it gets it shown nowhere.
TEST_F(EchoE2E, RefreshTokenEchoedByTheOpenPlatformIsMasked) {
  env_.WriteConfig(R"({"current_profile":"test","profiles":{"test":{"name":"test",)"
                   R"("environment":"dev","open_platform_base_url":")" +
                   platform_.BaseURL() +
                   R"(","identities":{"user":{"token":{"access_token":"utok-5",)"
                   R"("refresh_token":"uref-8/+=<z>","token_type":"Bearer"}}}}}})");
  platform_.SetDefault({.status = 401, .body = R"({"msg":"stale: uref-8\/+=\u003cz\u003e"})"});
  RunResult r = env_.Run({"contract", "get", "7001", "--as", "user"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(LastError(r),
            R"(open platform request failed with status 401: {"msg":"stale: [REDACTED]"})");
  EXPECT_EQ(r.err.find("uref-8"), std::string::npos) << r.err;
}

// The flag parser writes its own message before any command runs: an app secret that another
// option took as its value is masked there too, and in the option list after it.
TEST_F(EchoE2E, FlagParserMessagesMaskTheAppSecret) {
  for (const std::string secret : {"s3cr3t-Value-9", "k7"}) {
    SCOPED_TRACE(secret);
    RunResult r = env_.Run({"auth", "login", "--as", "bot", "--timeout", "--app-secret=" + secret});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(R"(invalid value "--app-secret=[REDACTED]" for flag -timeout)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Usage of auth login:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tolvane::e2e
