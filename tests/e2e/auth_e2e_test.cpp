#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/url.h"
#include "cli/presets.h"
#include "e2e/harness.h"
#include "fakes/fake_platform.h"
#include "fakes/raw_conn.h"
#include "support/login_fakes.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

namespace tolvane::e2e {
namespace {

using fakes::FakePlatform;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kSecret = "Sx9-e2e-secret";

std::vector<std::string> Messages(const RunResult& r) {
  std::vector<std::string> msgs;
  for (const Record& rec : ParseRecords(r.err)) msgs.push_back(rec.msg);
  return msgs;
}

std::optional<std::string> AttrOf(const RunResult& r, const std::string& msg,
                                  const std::string& key) {
  for (const Record& rec : ParseRecords(r.err)) {
    if (rec.msg == msg) return rec.Attr(key);
  }
  return std::nullopt;
}

class AuthE2E : public ::testing::Test {
 protected:
  std::string Url(const std::string& path) const { return platform_.BaseURL() + path; }
  std::string ConfigPath() const { return env_.config_dir() + "/config.json"; }
  std::string SecretsPath() const { return env_.config_dir() + "/secrets.json"; }

  // The profile "test" on the fake: open platform and tenant token endpoint, no identities.
  void WriteBotProfile(const std::string& default_identity = "user") {
    env_.WriteConfig(R"({"current_profile":"test","profiles":{"test":{"name":"test",)"
                     R"("environment":"dev","open_platform_base_url":")" +
                     platform_.BaseURL() + R"(","bot_token_endpoint":")" +
                     Url(support::kTenantTokenPath) + R"(","default_identity":")" +
                     default_identity + R"(","identities":{"user":{},"bot":{}}}}})");
  }

  FakePlatform platform_;
  Env env_;
  TempDir dir_;
};

// The profile file after `config add` for "work" on dev, from the fake's resource metadata.
std::string WorkProfile(const std::string& base, const std::string& redirect,
                        const std::string& user_extra, const std::string& user_tail) {
  const std::string open = std::string("https://") + cli::kDevOpenPlatformHost;
  return "{\n"
         "  \"current_profile\": \"work\",\n"
         "  \"profiles\": {\n"
         "    \"work\": {\n"
         "      \"name\": \"work\",\n"
         "      \"environment\": \"dev\",\n"
         "      \"open_platform_base_url\": \"" +
         open +
         "\",\n"
         "      \"bot_token_endpoint\": \"" +
         open +
         "/open-apis/auth/v3/tenant_access_token/internal\",\n"
         "      \"protected_resource_metadata_url\": \"" +
         base + support::kResourceMetadataPath +
         "\",\n"
         "      \"authorization_server_metadata_url\": \"" +
         base + support::kServerMetadataPath +
         "\",\n"
         "      \"resource\": \"https://open.example/contract\",\n"
         "      \"scopes\": [\n"
         "        \"cli:tools\",\n"
         "        \"cli:resources\"\n"
         "      ],\n"
         "      \"business_type\": \"contract\",\n"
         "      \"client_name\": \"tolvane\",\n"
         "      \"default_identity\": \"user\",\n"
         "      \"identities\": {\n"
         "        \"user\": {\n" +
         user_extra + "          \"authorization_endpoint\": \"" + base + support::kAuthorizePath +
         "\",\n"
         "          \"token_endpoint\": \"" +
         base + support::kTokenPath +
         "\",\n"
         "          \"registration_endpoint\": \"" +
         base + support::kRegisterPath +
         "\",\n"
         "          \"redirect_url\": \"" +
         redirect + "\"" + user_tail +
         "\n"
         "        },\n"
         "        \"bot\": {\n"
         "          \"configured_at\": \"0001-01-01T00:00:00Z\"\n"
         "        }\n"
         "      }\n"
         "    }\n"
         "  }\n"
         "}\n";
}

TEST_F(AuthE2E, UserLoginFromConfigAddToSavedToken) {
  support::ServeAuthorizationServer(platform_, /*expires_in=*/0);
  const int port = support::FreeLoopbackPort();
  const std::string redirect = support::RedirectURL(port);
  const std::vector<std::string> add = {"config",
                                        "add",
                                        "--env",
                                        "dev",
                                        "--name",
                                        "work",
                                        "--resource-metadata-url",
                                        Url(support::kResourceMetadataPath),
                                        "--redirect-url",
                                        redirect};
  RunResult added = env_.Run(add);
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "Profile \"work\" saved for dev.\nOpen Platform URL: https://" +
                           std::string(cli::kDevOpenPlatformHost) +
                           "\nAuthorization endpoint: " + Url(support::kAuthorizePath) + "\n");
  EXPECT_EQ(support::ReadFileText(ConfigPath()),
            WorkProfile(platform_.BaseURL(), redirect, "", ""));
  EXPECT_EQ(support::FileMode(ConfigPath()), 0600u);
  platform_.Clear();

  Process login({"auth", "login", "--no-open-browser", "--timeout", "30s"}, env_.vars());
  const std::string url = PrintedUrl(login);
  ASSERT_FALSE(url.empty()) << "the URL is on standard output while the login waits";
  EXPECT_TRUE(url.starts_with(Url(support::kAuthorizePath) + "?")) << url;
  EXPECT_EQ(support::QueryOf(url)["redirect_uri"], std::vector<std::string>{redirect});
  auto status = support::SendCallback(url, "code-e2e");
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 200);
  RunResult r = login.Wait();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + url + "\nAuthorization succeeded for profile \"work\".\n");

  auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, support::kRegisterPath);
  EXPECT_EQ(requests[0].body, R"({"client_name":"tolvane","redirect_uris":[")" + redirect +
                                  R"("],"grant_types":["authorization_code"],)"
                                  R"("response_types":["code"],"token_endpoint_auth_method":""})");
  EXPECT_EQ(requests[1].path, support::kTokenPath);
  base::Query form = base::ParseQueryLax(requests[1].body);
  // Every pair decodes: the body is the form's own encoding, nothing dropped.
  EXPECT_EQ(requests[1].body, base::EncodeQuery(form));
  EXPECT_EQ(form["code"], std::vector<std::string>{"code-e2e"});
  EXPECT_EQ(form["client_id"], std::vector<std::string>{support::kClientId});
  EXPECT_EQ(form["redirect_uri"], std::vector<std::string>{redirect});
  EXPECT_EQ(form["resource"], std::vector<std::string>{support::kResource});
  ASSERT_EQ(form["code_verifier"].size(), 1u);
  EXPECT_EQ(form["code_verifier"].front().size(), 43u);

  const std::string client = "          \"client_id\": \"client-1\",\n";
  const std::string token =
      ",\n"
      "          \"token\": {\n"
      "            \"access_token\": \"user-access-7f3a\",\n"
      "            \"token_type\": \"Bearer\",\n"
      "            \"refresh_token\": \"refresh-5d1b\",\n"
      "            \"expiry\": \"0001-01-01T00:00:00Z\"\n"
      "          }";
  EXPECT_EQ(support::ReadFileText(ConfigPath()),
            WorkProfile(platform_.BaseURL(), redirect, client, token));
  EXPECT_EQ(support::FileMode(ConfigPath()), 0600u);
  EXPECT_EQ(Messages(r), (std::vector<std::string>{
                             "run command", "auth login started", "user auth login started",
                             "register oauth client", "register oauth client",
                             "user auth authorization url prepared", "exchange authorization code",
                             "user auth login completed"}));
  for (const std::string& hidden :
       {std::string("code-e2e"), std::string("user-access-7f3a"), form["code_verifier"].front()}) {
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_TRUE(fakes::PortFree(port));

  // The same config add again keeps the login; another redirect URL drops the client and token.
  RunResult again = env_.Run(add);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(support::ReadFileText(ConfigPath()),
            WorkProfile(platform_.BaseURL(), redirect, client, token));
  std::vector<std::string> moved = add;
  moved.back() = support::RedirectURL(port + 1);
  RunResult other = env_.Run(moved);
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(support::ReadFileText(ConfigPath()),
            WorkProfile(platform_.BaseURL(), support::RedirectURL(port + 1), "", ""));

  RunResult status_run = env_.Run({"auth", "status"});
  EXPECT_EQ(status_run.exit_code, 0);
  EXPECT_TRUE(status_run.out.ends_with(
      "Identity: user\nClient ID: <not-registered>\nAuthorization: unauthorized\n"))
      << status_run.out;
}

TEST_F(AuthE2E, UserLoginTimesOut) {
  support::ServeAuthorizationServer(platform_);
  const int port = support::FreeLoopbackPort();
  RunResult added =
      env_.Run({"config", "add", "--resource-metadata-url", Url(support::kResourceMetadataPath),
                "--redirect-url", support::RedirectURL(port)});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  const std::string before = support::ReadFileText(ConfigPath());

  const auto start = Clock::now();
  RunResult r = env_.Run({"auth", "login", "--no-open-browser", "--timeout", "1s"});
  const auto took = Clock::now() - start;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      LastError(r),
      "authorization cancelled or timed out: timed out after 1s waiting for the authorization");
  EXPECT_TRUE(r.out.starts_with(kPrompt)) << r.out;
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, seconds(15));
  EXPECT_EQ(support::ReadFileText(ConfigPath()), before) << "a failed user login saves nothing";
  EXPECT_TRUE(fakes::PortFree(port));
  const auto records = ParseRecords(r.err);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].msg, "auth login failed");
}

// Without --no-open-browser the desktop's URL opener is started with the URL.
TEST_F(AuthE2E, UserLoginOpensTheBrowser) {
  support::ServeAuthorizationServer(platform_, /*expires_in=*/0);
  const int port = support::FreeLoopbackPort();
  RunResult added =
      env_.Run({"config", "add", "--resource-metadata-url", Url(support::kResourceMetadataPath),
                "--redirect-url", support::RedirectURL(port)});
  ASSERT_EQ(added.exit_code, 0) << added.err;

  const std::string bin = dir_.Join("bin");
  std::filesystem::create_directories(bin);
  const std::string opened = dir_.Join("opened");
  const std::string script = "#!/bin/sh\nprintf '%s' \"$1\" > " + opened + ".tmp && mv " + opened +
                             ".tmp " + opened + "\n";
  std::ofstream(bin + "/xdg-open") << script;
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  env_.vars()["PATH"] = bin + ":/usr/bin:/bin";

  Process login({"auth", "login", "--timeout", "30s"}, env_.vars());
  const auto deadline = Clock::now() + seconds(20);
  while (!std::filesystem::exists(opened) && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  const std::string url = support::ReadFileText(opened);
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(login.WaitForOutput(kPrompt, milliseconds(0)), "") << "nothing printed while waiting";
  ASSERT_TRUE(support::SendCallback(url, "code-b").has_value());
  RunResult r = login.Wait();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + url + "\nAuthorization succeeded for profile \"contract\".\n");
}

TEST_F(AuthE2E, BotLoginFromEachSourceThenAContractRequest) {
  support::ServeTenantToken(platform_);
  WriteBotProfile();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> vars;
    std::string source;
    std::string app_id;
    std::string secret;
  };
  const std::vector<Case> cases = {
      {"options", {"--app-id", "app-1", "--app-secret", kSecret}, {}, "flag", "app-1", kSecret},
      {"tolvane variables",
       {},
       {{"TOLVANE_BOT_APP_ID", "app-2"},
        {"TOLVANE_BOT_APP_SECRET", "env-secret-2"},
        {"MOVRIK_BOT_APP_ID", "app-3"},
        {"MOVRIK_BOT_APP_SECRET", "env-secret-3"}},
       "env",
       "app-2",
       "env-secret-2"},
      {"movrik variables",
       {},
       {{"MOVRIK_BOT_APP_ID", "app-3"}, {"MOVRIK_BOT_APP_SECRET", "env-secret-3"}},
       "env",
       "app-3",
       "env-secret-3"},
      {"what was saved", {}, {}, "secrets", "app-3", "env-secret-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    std::map<std::string, std::string> vars = env_.vars();
    vars.insert(c.vars.begin(), c.vars.end());
    std::vector<std::string> args = {"auth", "login", "--as", "bot"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = e2e::Run(args, vars);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        r.out.starts_with("Bot authorization succeeded for profile \"test\".\nAccess token "
                          "expires at: "))
        << r.out;
    EXPECT_EQ(AttrOf(r, "bot credentials saved", "source"), c.source);
    ASSERT_EQ(platform_.Requests().size(), 1u);
    EXPECT_EQ(platform_.Last().body,
              R"({"appId":")" + c.app_id + R"(","appSecret":")" + c.secret + R"("})");
    EXPECT_EQ(support::ReadFileText(SecretsPath()),
              "{\n  \"secrets\": {\n    \"test.bot.app_secret\": \"" + c.secret + "\"\n  }\n}\n");
    EXPECT_EQ(support::FileMode(SecretsPath()), 0600u);
    const std::string config = support::ReadFileText(ConfigPath());
    EXPECT_NE(config.find("\"default_identity\": \"bot\""), std::string::npos);
    EXPECT_NE(config.find("\"app_id\": \"" + c.app_id + "\""), std::string::npos);
    EXPECT_NE(config.find("\"secret_ref\": \"test.bot.app_secret\""), std::string::npos);
    EXPECT_EQ(config.find(c.secret), std::string::npos);
    EXPECT_EQ(r.out.find(c.secret), std::string::npos);
    EXPECT_EQ(r.err.find(c.secret), std::string::npos);
  }

  // The saved token carries the next command, as the bot identity is now the default.
  platform_.Route("GET", "/open-apis/contract/v1/contracts/c-1", {.body = R"({"code":0})"});
  RunResult get = env_.Run({"contract", "get", "c-1"});
  ASSERT_EQ(get.exit_code, 0) << get.err;
  EXPECT_EQ(platform_.Last().Header("Authorization"),
            std::string("Bearer ") + support::kTenantAccessToken);
}

TEST_F(AuthE2E, BotLoginWhoseExchangeFails) {
  platform_.Route("POST", support::kTenantTokenPath,
                  {.status = 401, .body = std::string("invalid appSecret ") + kSecret});
  WriteBotProfile();
  for (const std::vector<std::string>& secret_args :
       {std::vector<std::string>{"-app-secret=" + std::string(kSecret)},
        std::vector<std::string>{"--app-secret", kSecret}}) {
    std::vector<std::string> args = {"auth", "login", "--as", "bot", "--app-id", "app-9"};
    args.insert(args.end(), secret_args.begin(), secret_args.end());
    RunResult r = env_.Run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(LastError(r),
              "tenant access token request failed with status 401: invalid appSecret [REDACTED]");
    const auto records = ParseRecords(r.err);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().msg, "run command");
    EXPECT_NE(records.front().Attr("args")->find("app-secret"), std::string::npos);
    EXPECT_NE(records.front().Attr("args")->find("[REDACTED]"), std::string::npos);
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // Saved with the new credentials, without a token, the default identity unchanged.
    const std::string config = support::ReadFileText(ConfigPath());
    EXPECT_NE(config.find("\"app_id\": \"app-9\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"auth_mode\": \"app_credentials\""), std::string::npos);
    EXPECT_EQ(config.find("\"token\""), std::string::npos);
    EXPECT_NE(config.find("\"default_identity\": \"user\""), std::string::npos);
    EXPECT_EQ(config.find(kSecret), std::string::npos);
    EXPECT_NE(support::ReadFileText(SecretsPath()).find(kSecret), std::string::npos);
  }
}

// A token endpoint that echoes the request: the binary's records (the "command failed" one
// quotes the error, which holds the secret's JSON spelling, once more) and outputs show no
// spelling of a secret, and a one-letter secret leaves the other records whole.
TEST_F(AuthE2E, BotLoginAgainstAnEchoMasksEverySpellingAndNothingElse) {
  platform_.Route("POST", support::kTenantTokenPath, {.status = 400, .echo_body = true});
  WriteBotProfile();
  const std::string error =
      R"(tenant access token request failed with status 400: {"appId":"app-1",)"
      R"("appSecret":"[REDACTED]"})";

  RunResult r = env_.Run(
      {"auth", "login", "--as", "bot", "--app-id", "app-1", "--app-secret", R"(pa"ss\wd<&>)"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(LastError(r), error);
  for (const std::string_view spelling :
       {R"(pa"ss\wd<&>)", R"(pa\"ss\\wd\u003c\u0026\u003e)",
        R"(pa\\\"ss\\\\wd\\u003c\\u0026\\u003e)",
        R"(pa\\\\\\\"ss\\\\\\\\wd\\\\u003c\\\\u0026\\\\u003e)", R"(pa\\\"ss\\\\wd<&>)"}) {
    EXPECT_EQ(r.err.find(spelling), std::string::npos) << spelling << "\n" << r.err;
  }

  r = env_.Run({"auth", "login", "--as", "bot", "--app-id", "app-1", "--app-secret", "s"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LastError(r), error);
  EXPECT_EQ(Messages(r), (std::vector<std::string>{
                             "run command", "auth login started", "bot auth login started",
                             "bot credentials saved", "bot token exchange started",
                             "exchange tenant access token",
                             "tenant access token request returned non-success status",
                             "bot token exchange failed", "auth login failed", "command failed"}));
  EXPECT_EQ(AttrOf(r, "bot auth login started", "profile"), "test");
}

// ---- hostile servers ---------------------------------------------------------------------------

// An answer that never ends is read only as far as it is needed: the program ends within seconds
// and its resident size stays far below what the answer would take.
constexpr auto kEndsWithin = seconds(20);
constexpr long kPeakBoundKib = 192 * 1024;

TEST_F(AuthE2E, BotLoginAgainstAnErrorAnswerThatNeverEnds) {
  platform_.Route("POST", support::kTenantTokenPath,
                  {.status = 400, .body = "denied ", .endless_fill = "x"});
  WriteBotProfile();
  auto vars = env_.vars();
  vars["TOLVANE_BOT_APP_ID"] = "app-1";
  vars["TOLVANE_BOT_APP_SECRET"] = kSecret;
  Process login({"auth", "login", "--as", "bot"}, vars);
  RunResult r = login.Wait(kEndsWithin);
  EXPECT_EQ(r.exit_code, 1) << "137: killed while still reading";
  EXPECT_LT(r.max_rss_kib, kPeakBoundKib);
  EXPECT_EQ(LastError(r), "tenant access token request failed with status 400: denied " +
                              std::string(4096 - 7, 'x'));
}

TEST_F(AuthE2E, UserLoginWhoseTokenAnswerGoesOnWithWhiteSpace) {
  support::ServeAuthorizationServer(platform_, /*expires_in=*/0);
  platform_.Route("POST", support::kTokenPath,
                  {.body = R"({"access_token":"a","token_type":"Bearer"})", .endless_fill = " \n"});
  const int port = support::FreeLoopbackPort();
  RunResult added =
      env_.Run({"config", "add", "--resource-metadata-url", Url(support::kResourceMetadataPath),
                "--redirect-url", support::RedirectURL(port)});
  ASSERT_EQ(added.exit_code, 0) << added.err;

  Process login({"auth", "login", "--no-open-browser", "--timeout", "30s"}, env_.vars());
  const std::string url = PrintedUrl(login);
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(support::SendCallback(url, "code-w").has_value());
  RunResult r = login.Wait(kEndsWithin);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + url + "\nAuthorization succeeded for profile \"contract\".\n");
  EXPECT_LT(r.max_rss_kib, kPeakBoundKib);
  EXPECT_NE(support::ReadFileText(ConfigPath()).find("\"access_token\": \"a\""), std::string::npos);
}

// The https rule holds on every hop: a protected-resource document that redirects to plain http
// on another host is refused before that host is contacted, and no profile is saved.
TEST_F(AuthE2E, ConfigAddRefusesARedirectToAnotherHost) {
  support::SilentListener elsewhere;
  platform_.Route(
      "GET", "/prm",
      {.status = 302, .body = "", .headers = {{"Location", elsewhere.NonLoopbackURL("/prm2")}}});
  Process add({"config", "add", "--resource-metadata-url", Url("/prm")}, env_.vars());
  RunResult r = add.Wait(kEndsWithin);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(LastError(r), "perform GET request for " + Url("/prm") + ": redirect to \"" +
                              elsewhere.NonLoopbackURL("/prm2") +
                              "\": plain http to host \"0.0.0.0\" refused; use https");
  EXPECT_FALSE(elsewhere.Contacted());
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(AuthE2E, StatusLogoutAndUseForBothIdentities) {
  support::ServeTenantToken(platform_, /*expire=*/0);
  WriteBotProfile();
  RunResult login = e2e::Run({"auth", "login", "--as", "bot"}, [&] {
    auto vars = env_.vars();
    vars["TOLVANE_BOT_APP_ID"] = "app-1";
    vars["TOLVANE_BOT_APP_SECRET"] = kSecret;
    return vars;
  }());
  ASSERT_EQ(login.exit_code, 0) << login.err;
  EXPECT_EQ(login.out, "Bot authorization succeeded for profile \"test\".\n");

  const std::string head =
      "Profile: test\nEnvironment: dev\nOpen Platform URL: " + platform_.BaseURL() + "\n";
  const std::string bot_fields =
      "App ID: app-1\nApp Secret: configured\nCredential Source: "
      "secrets\nToken Endpoint: " +
      Url(support::kTenantTokenPath) + "\nToken Protocol: tenant_access_token/internal\n";
  RunResult status = env_.Run({"auth", "status", "--as", "bot"});
  EXPECT_EQ(status.out, head +
                            "Default Identity: bot\nIdentity: bot\nAuth Mode: app_credentials\n" +
                            bot_fields + "Authorization: authorized\n");

  RunResult logout = env_.Run({"auth", "logout", "--as", "bot"});
  EXPECT_EQ(logout.out,
            "Logged out bot token for profile \"test\" while keeping app credentials.\n");
  status = env_.Run({"auth", "status", "-as=bot"});
  EXPECT_EQ(status.out, head +
                            "Default Identity: bot\nIdentity: bot\nAuth Mode: app_credentials\n" +
                            bot_fields + "Authorization: configured\n");

  RunResult use = env_.Run({"auth", "use", "--as", "user", "ignored", "--as", "bot"});
  EXPECT_EQ(use.out, "Default identity for profile \"test\" set to user.\n");
  status = env_.Run({"auth", "status"});
  EXPECT_EQ(status.out, head +
                            "Default Identity: user\nIdentity: user\nClient ID: "
                            "<not-registered>\nAuthorization: unauthorized\n");
  RunResult user_logout = env_.Run({"auth", "logout"});
  EXPECT_EQ(user_logout.out, "Logged out user identity for profile \"test\".\n");
  for (const RunResult* r : {&status, &logout, &use, &user_logout}) {
    EXPECT_EQ(r->exit_code, 0) << r->err;
    EXPECT_EQ(r->err.find(kSecret), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvane::e2e
