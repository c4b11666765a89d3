#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/text.h"
#include "base/time.h"
#include "support/app_fixture.h"
#include "support/login_fakes.h"
#include "support/temp_dir.h"

namespace tolvane::cli {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kSecret = "S3cr3t-Zq8";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The auth commands on the fixture's profile "test", whose bot token endpoint is the fake's.
class AuthCommandsTest : public support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    support::ServeTenantToken(platform_);
    config::Profile p = TestProfile();
    p.BotTokenEndpoint = platform_.BaseURL() + support::kTenantTokenPath;
    SaveProfile(p);
  }

  config::Profile Stored(const std::string& name = "test") {
    auto p = store_->GetProfile(name);
    EXPECT_TRUE(p.has_value()) << name;
    return p ? *p : config::Profile{};
  }
  std::optional<std::string> StoredSecret(const std::string& key = "test.bot.app_secret") {
    auto got = secrets_->Get(key);
    if (!got || !got->second) return std::nullopt;
    return got->first;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> msgs;
    for (const auto& r : Records()) msgs.push_back(r.msg);
    return msgs;
  }
  std::optional<std::string> AttrOf(const std::string& msg, const std::string& key) const {
    for (const auto& r : Records()) {
      if (r.msg == msg) return r.Attr(key);
    }
    return std::nullopt;
  }
  void TearDown() override {
    if (browser_.joinable()) browser_.join();
    AppFixture::TearDown();
  }

  // Another command's save that lands after the next command read the profile and before it
  // saves: `change` is applied to config.json just before the command's save of it takes its
  // lock. What it wrote is in changed_file_.
  void BeforeNextSave(std::function<void(config::File&)> change) {
    pending_ = std::move(change);
    store_->set_lock_call([this](int fd, int operation) {
      if (auto change = std::exchange(pending_, nullptr)) {
        config::Store other(dir_.path());
        auto file = other.Load();
        EXPECT_TRUE(file.has_value());
        change(*file);
        EXPECT_TRUE(other.Save(*file).has_value());
        changed_file_ = support::ReadFileText(store_->Path());
      }
      return ::flock(fd, operation);
    });
  }
  // Runs a command line with BeforeNextSave in force; the save hook is gone afterwards.
  base::Status RunAfterAnotherSave(const std::vector<std::string>& args,
                                   std::function<void(config::File&)> change) {
    BeforeNextSave(std::move(change));
    auto st = Run(args);
    if (browser_.joinable()) browser_.join();
    EXPECT_FALSE(pending_) << "the command saved nothing";
    pending_ = nullptr;
    store_->set_lock_call(nullptr);
    return st;
  }

  // The profile "test" ready for a user login on the fake authorization server, whose browser
  // comes back with a code at once.
  void PrepareUserLogin() {
    support::ServeAuthorizationServer(platform_);
    config::Profile p = Stored();
    config::UserIdentity& u = p.Identities.User;
    u.AuthorizationEndpoint = platform_.BaseURL() + support::kAuthorizePath;
    u.TokenEndpoint = platform_.BaseURL() + support::kTokenPath;
    u.RegistrationEndpoint = platform_.BaseURL() + support::kRegisterPath;
    u.RedirectURL = support::RedirectURL(support::FreeLoopbackPort());
    p.Resource = support::kResource;
    SaveProfile(p);
    Rebuild([this](cli::Options& o) {
      o.OpenBrowser = [this](const std::string& url) -> base::Status {
        browser_ = std::thread([url] { (void)support::SendCallback(url, "code-1"); });
        return {};
      };
    });
  }

  // Nothing the run wrote shows the secret.
  void ExpectSecretNowhere(const std::string& secret = kSecret) {
    EXPECT_FALSE(Contains(out_.str(), secret)) << out_.str();
    EXPECT_FALSE(Contains(err_.str(), secret)) << err_.str();
    EXPECT_FALSE(Contains(log_.str(), secret)) << log_.str();
    EXPECT_FALSE(Contains(support::ReadFileText(store_->Path()), secret));
  }

  std::function<void(config::File&)> pending_;
  std::string changed_file_;
  std::thread browser_;
};

config::Token TokenOf(const std::string& access) {
  return config::Token{.AccessToken = access, .TokenType = "Bearer"};
}

// ---- status ----

TEST_F(AuthCommandsTest, StatusOfBothIdentities) {
  ASSERT_TRUE(Run({"auth", "status"}).has_value());
  const std::string head =
      "Profile: test\nEnvironment: dev\nOpen Platform URL: " + platform_.BaseURL() +
      "\nDefault Identity: user\n";
  EXPECT_EQ(out_.str(),
            head + "Identity: user\nClient ID: <not-registered>\nAuthorization: authorized\n");

  Clear();
  ASSERT_TRUE(Run({"auth", "status", "--as", "bot"}).has_value());
  EXPECT_EQ(out_.str(), head +
                            "Identity: bot\n"
                            "Auth Mode: app_credentials\n"
                            "App ID: <not-configured>\n"
                            "App Secret: missing\n"
                            "Credential Source: missing\n"
                            "Token Endpoint: " +
                            platform_.BaseURL() + support::kTenantTokenPath +
                            "\n"
                            "Token Protocol: tenant_access_token/internal\n"
                            "Authorization: authorized\n");
  EXPECT_EQ(Messages(), std::vector<std::string>{"run command"});
}

TEST_F(AuthCommandsTest, StatusOfAProfileWithoutEnvironmentOrBaseUrl) {
  config::Profile p = TestProfile();
  p.Name = "bare";
  p.Environment = "";
  p.OpenPlatformBaseURL = "";
  SaveProfile(p);
  ASSERT_TRUE(Run({"auth", "status", "-profile=bare"}).has_value());
  EXPECT_TRUE(Contains(out_.str(), "\nEnvironment: \nOpen Platform URL: <not-configured>\n"))
      << out_.str();
}

// A URL stored with user information is shown without it, on every line that shows a URL; so
// is one hand-edited with a password that breaks its syntax ("#", "/", "?" unescaped).
TEST_F(AuthCommandsTest, StatusShowsNoPasswordOfAStoredUrl) {
  struct Case {
    std::string base_url, token_endpoint;
  };
  const std::vector<Case> cases = {
      {"https://u:PASSWORD@open.example.test", "https://bot:PASSWORD@open.example.test/token"},
      {"https://u:PASS#WORD@open.example.test", "https://bot:PASS/WORD@open.example.test/token"},
      {"https://u:PASS?WORD@open.example.test", "https://bot:PA#SS?WO/RD@open.example.test/token"},
  };
  for (const Case& c : cases) {
    config::Profile p = TestProfile();
    p.OpenPlatformBaseURL = c.base_url;
    p.BotTokenEndpoint = c.token_endpoint;
    p.Identities.User.AuthorizationEndpoint = "https://u:PASSWORD@auth.example.test/authorize";
    p.Identities.User.TokenEndpoint = "https://u:PASSWORD@auth.example.test/token";
    SaveProfile(p);
    for (const std::string identity : {"user", "bot"}) {
      SCOPED_TRACE(c.base_url + " as " + identity);
      Clear();
      ASSERT_TRUE(Run({"auth", "status", "--as", identity}).has_value());
      EXPECT_TRUE(Contains(out_.str(), "\nOpen Platform URL: https://xxxxx@open.example.test\n"))
          << out_.str();
      for (const char* part : {"PASS", "WORD", "PA", "SS", "WO", "RD"}) {
        EXPECT_FALSE(Contains(out_.str(), part)) << out_.str();
      }
    }
    EXPECT_TRUE(Contains(out_.str(), "\nToken Endpoint: https://xxxxx@open.example.test/token\n"))
        << out_.str();
  }
}

TEST_F(AuthCommandsTest, StatusWords) {
  const base::Time past = base::Time::Now().Add(-std::chrono::hours(1));
  const base::Time future = base::Time::Now().Add(std::chrono::hours(1));
  struct Case {
    std::string name;
    std::string identity;
    std::optional<config::Token> token;
    std::string app_id;                     // saved in the profile
    std::optional<std::string> env_secret;  // TOLVANE_BOT_APP_SECRET
    std::string want;
    std::vector<std::string> lines;  // lines the output holds
  };
  const std::vector<Case> cases = {
      {"user without token", "user", std::nullopt, "", std::nullopt, "unauthorized", {}},
      {"user with empty token", "user", config::Token{}, "", std::nullopt, "unauthorized", {}},
      // Every request refuses an expired token: "authorized" would be wrong.
      {"user expired",
       "user",
       config::Token{.AccessToken = "t", .Expiry = past},
       "",
       std::nullopt,
       "expired",
       {"Expires At: " + past.FormatRFC3339()}},
      {"user valid",
       "user",
       config::Token{.AccessToken = "t", .Expiry = future},
       "",
       std::nullopt,
       "authorized",
       {"Expires At: " + future.FormatRFC3339()}},
      {"bot expired without credentials",
       "bot",
       config::Token{.AccessToken = "t", .Expiry = past},
       "",
       std::nullopt,
       "expired",
       {"Expires At: " + past.FormatRFC3339(), "Credential Source: missing"}},
      {"bot configured, mixed sources",
       "bot",
       std::nullopt,
       "app-1",
       kSecret,
       "configured",
       {"App ID: app-1", "App Secret: configured", "Credential Source: mixed"}},
      {"bot with only the app id",
       "bot",
       std::nullopt,
       "app-1",
       std::nullopt,
       "unconfigured",
       {"App Secret: missing", "Credential Source: secrets"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Profile p = TestProfile();
    if (c.identity == "user") {
      p.Identities.User.Token = c.token;
    } else {
      p.Identities.Bot.Token = c.token;
      p.Identities.Bot.AppID = c.app_id;
    }
    SaveProfile(p);
    env_.clear();
    if (c.env_secret) env_["TOLVANE_BOT_APP_SECRET"] = *c.env_secret;
    Clear();
    ASSERT_TRUE(Run({"auth", "status", "--as", c.identity}).has_value());
    EXPECT_TRUE(Contains(out_.str(), "\nAuthorization: " + c.want + "\n")) << out_.str();
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(Contains(out_.str(), "\n" + line + "\n")) << line << "\n" << out_.str();
    }
    if (c.identity == "user" && c.lines.empty()) {
      EXPECT_FALSE(Contains(out_.str(), "Expires At"));
    }
    ExpectSecretNowhere();
  }
}

TEST_F(AuthCommandsTest, StatusFailsWhenSecretsCannotBeRead) {
  config::Profile p = TestProfile();
  p.Identities.Bot.SecretRef = "test.bot.app_secret";
  SaveProfile(p);
  dir_.WriteFile("secrets.json", "not json");
  auto st = Run({"auth", "status", "--as", "bot"});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().text().starts_with("decode secrets: ")) << st.error().text();
  EXPECT_EQ(out_.str(), "");
}

// ---- logout and use ----

TEST_F(AuthCommandsTest, LogoutDropsOnlyTheToken) {
  config::Profile p = Stored();
  p.Identities.User.ClientID = "client-9";
  p.Identities.Bot.AppID = "app-1";
  p.Identities.Bot.SecretRef = "test.bot.app_secret";
  SaveProfile(p);
  config::Profile other = TestProfile();
  other.Name = "other";
  SaveProfile(other);
  ASSERT_TRUE(store_->UpsertProfile(Stored("other"), true).has_value());

  ASSERT_TRUE(Run({"auth", "logout", "--profile", "test"}).has_value());
  EXPECT_EQ(out_.str(), "Logged out user identity for profile \"test\".\n");
  EXPECT_FALSE(Stored().Identities.User.Token.has_value());
  EXPECT_EQ(Stored().Identities.User.ClientID, "client-9");
  EXPECT_TRUE(Stored().Identities.Bot.Token.has_value());
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"run command", "user auth logout", "auth logout completed"}));
  EXPECT_EQ(Records().back().attrs, (Attrs{{"profile", "test"}, {"identity", "user"}}));

  Clear();
  ASSERT_TRUE(Run({"auth", "logout", "--profile", "test", "--as", "bot"}).has_value());
  EXPECT_EQ(out_.str(),
            "Logged out bot token for profile \"test\" while keeping app credentials.\n");
  config::Profile after = Stored();
  EXPECT_FALSE(after.Identities.Bot.Token.has_value());
  EXPECT_EQ(after.Identities.Bot.AppID, "app-1");
  EXPECT_EQ(after.Identities.Bot.SecretRef, "test.bot.app_secret");
  EXPECT_EQ(Records()[1].attrs, (Attrs{{"profile", "test"}, {"preserve_credentials", "true"}}));
  EXPECT_EQ(store_->Load()->CurrentProfile, "other");

  // Logging out again, with no token, answers the same.
  Clear();
  ASSERT_TRUE(Run({"auth", "logout", "--profile", "test"}).has_value());
  EXPECT_EQ(out_.str(), "Logged out user identity for profile \"test\".\n");
}

TEST_F(AuthCommandsTest, UseChoosesTheDefaultIdentity) {
  config::Profile p = Stored();
  p.Identities.Bot = {};
  SaveProfile(p);
  ASSERT_TRUE(Run({"auth", "use", "--as", " BOT "}).has_value());
  EXPECT_EQ(out_.str(), "Default identity for profile \"test\" set to bot.\n");
  EXPECT_EQ(Stored().DefaultIdentity, "bot");
  EXPECT_EQ(Records().back().msg, "default identity switched");
  EXPECT_EQ(Records().back().attrs, (Attrs{{"profile", "test"}, {"identity", "bot"}}));

  Clear();
  ASSERT_TRUE(Run({"auth", "use"}).has_value());
  EXPECT_EQ(Stored().DefaultIdentity, "user");
}

TEST_F(AuthCommandsTest, SharedFailures) {
  const std::string before = support::ReadFileText(store_->Path());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"auth"}, "missing auth subcommand"},
      {{"auth", "Login"}, R"(unknown auth subcommand "Login")"},
      {{"auth", "status", "--as", "robot"}, R"(unsupported identity "robot")"},
      {{"auth", "use", "--as", " Robot "}, R"(unsupported identity " Robot ")"},
      {{"auth", "login", "--profile", "nope"}, R"(profile "nope" not found)"},
      {{"auth", "logout", "--profile", "nope", "--as", "bot"}, R"(profile "nope" not found)"},
      {{"auth", "login", "--timeout", "soon"},
       R"(invalid value "soon" for flag -timeout: parse error)"},
      {{"auth", "use", "--app-id", "x"}, "flag provided but not defined: -app-id"},
  };
  for (const Case& c : cases) {
    Clear();
    auto st = Run(c.args);
    ASSERT_FALSE(st.has_value()) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(Messages(), std::vector<std::string>{"run command"}) << c.error;
    EXPECT_EQ(support::ReadFileText(store_->Path()), before);
  }
  EXPECT_TRUE(Contains(err_.str(), "Usage of auth use:\n  -as string\n")) << err_.str();
}

// ---- bot login ----

TEST_F(AuthCommandsTest, BotLoginFromOptions) {
  ASSERT_TRUE(Run({"auth", "login", "--as", "bot", "--app-id", "app-1", "--app-secret", kSecret})
                  .has_value());
  ASSERT_TRUE(Stored().Identities.Bot.Token.has_value());
  const base::Time expiry = Stored().Identities.Bot.Token->Expiry;
  EXPECT_FALSE(expiry.IsZero());
  EXPECT_EQ(out_.str(),
            "Bot authorization succeeded for profile \"test\".\nAccess token expires at: " +
                expiry.FormatRFC3339() + "\n");

  ASSERT_EQ(platform_.Requests().size(), 1u);
  const auto request = platform_.Last();
  EXPECT_EQ(request.path, support::kTenantTokenPath);
  auto body = base::json::Parse(request.body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->as_object().Find("appId")->as_string(), "app-1");
  EXPECT_EQ(body->as_object().Find("appSecret")->as_string(), kSecret);

  config::Profile p = Stored();
  EXPECT_EQ(p.DefaultIdentity, "bot");
  const config::BotIdentity& bot = p.Identities.Bot;
  EXPECT_EQ(bot.AuthMode, "app_credentials");
  EXPECT_EQ(bot.AppID, "app-1");
  EXPECT_EQ(bot.SecretRef, "test.bot.app_secret");
  EXPECT_FALSE(bot.ConfiguredAt.IsZero());
  EXPECT_TRUE(bot.ConfiguredAt.FormatRFC3339Nano().ends_with("Z"));
  ASSERT_TRUE(bot.Token.has_value());
  EXPECT_EQ(bot.Token->AccessToken, support::kTenantAccessToken);
  EXPECT_TRUE(p.Identities.User.Token.has_value()) << "the user identity is left alone";
  EXPECT_EQ(StoredSecret(), kSecret);

  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "run command", "auth login started", "bot auth login started",
                            "bot credentials saved", "bot token exchange started",
                            "exchange tenant access token",
                            "tenant access token exchange completed", "bot auth login completed"}));
  EXPECT_EQ(AttrOf("bot credentials saved", "source"), "flag");
  EXPECT_EQ(AttrOf("bot auth login completed", "expires_at"), expiry.FormatRFC3339());
  EXPECT_TRUE(Contains(log_.str(), "--app-secret [REDACTED]")) << log_.str();
  ExpectSecretNowhere();
  EXPECT_EQ(support::ReadFileText(secrets_->Path()),
            "{\n  \"secrets\": {\n    \"test.bot.app_secret\": \"" + std::string(kSecret) +
                "\"\n  }\n}\n");
}

TEST_F(AuthCommandsTest, BotLoginCredentialSources) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    std::string source;
    std::string app_id;
    std::string secret;
  };
  const std::vector<Case> cases = {
      {"tolvane variables",
       {},
       {{"TOLVANE_BOT_APP_ID", "env-app"},
        {"TOLVANE_BOT_APP_SECRET", "env-secret-1"},
        {"MOVRIK_BOT_APP_ID", "old-app"},
        {"MOVRIK_BOT_APP_SECRET", "old-secret"}},
       "env",
       "env-app",
       "env-secret-1"},
      {"older variables where the new ones are empty",
       {},
       {{"TOLVANE_BOT_APP_ID", ""},
        {"TOLVANE_BOT_APP_SECRET", ""},
        {"MOVRIK_BOT_APP_ID", "old-app"},
        {"MOVRIK_BOT_APP_SECRET", "old-secret"}},
       "env",
       "old-app",
       "old-secret"},
      // What the previous login saved: the app id from the profile, the secret from the store.
      {"saved", {}, {}, "secrets", "old-app", "old-secret"},
      {"option and variable",
       {"--app-id", "flag-app"},
       {{"TOLVANE_BOT_APP_SECRET", "env-secret-2"}},
       "mixed",
       "flag-app",
       "env-secret-2"},
      // A value of blanks counts as given.
      {"blank option", {"-app-id= "}, {}, "mixed", " ", "env-secret-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = c.env;
    Clear();
    std::vector<std::string> args = {"auth", "login", "--as", "bot"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(Run(args).has_value());
    EXPECT_EQ(AttrOf("bot credentials saved", "source"), c.source);
    auto body = base::json::Parse(platform_.Last().body);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->as_object().Find("appId")->as_string(), c.app_id);
    EXPECT_EQ(body->as_object().Find("appSecret")->as_string(), c.secret);
    EXPECT_EQ(Stored().Identities.Bot.AppID, c.app_id);
    EXPECT_EQ(StoredSecret(), c.secret);
    ExpectSecretNowhere(c.secret);
  }
}

TEST_F(AuthCommandsTest, BotLoginWhoseExchangeFailsKeepsTheNewCredentials) {
  platform_.Route("POST", support::kTenantTokenPath,
                  {.body = R"({"code":40003,"msg":"app secret invalid"})"});
  auto st = Run({"auth", "login", "--as", "bot", "--app-id", "app-2", "--app-secret", kSecret});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "tenant access token request failed: app secret invalid");
  EXPECT_EQ(out_.str(), "");
  config::Profile p = Stored();
  EXPECT_EQ(p.DefaultIdentity, "user");
  EXPECT_EQ(p.Identities.Bot.AppID, "app-2");
  EXPECT_EQ(p.Identities.Bot.SecretRef, "test.bot.app_secret");
  EXPECT_FALSE(p.Identities.Bot.Token.has_value()) << "the earlier token is dropped";
  EXPECT_EQ(StoredSecret(), kSecret);
  const auto records = Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].msg, "bot token exchange failed");
  EXPECT_EQ(records.back().msg, "auth login failed");
  EXPECT_EQ(records.back().attrs,
            (Attrs{{"profile", "test"}, {"identity", "bot"}, {"error", st.error().text()}}));
  ExpectSecretNowhere();
}

TEST_F(AuthCommandsTest, BotLoginNeverShowsAnEchoedSecret) {
  env_["TOLVANE_BOT_APP_SECRET"] = kSecret;
  platform_.Route("POST", support::kTenantTokenPath,
                  {.status = 400, .body = std::string("bad appSecret ") + kSecret});
  auto st = Run({"auth", "login", "--as", "bot", "--app-id", "app-3"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(),
            "tenant access token request failed with status 400: bad appSecret [REDACTED]");
  ExpectSecretNowhere();
}

// Every way a text can spell the secret pa"ss\wd<&>: as it is, JSON-escaped with and without
// the HTML escapes, form-encoded in both hex cases, and those %q-quoted once and twice.
const std::vector<std::string>& EchoSecretSpellings() {
  static const std::vector<std::string> spellings = {
      R"(pa"ss\wd<&>)",        R"(pa\"ss\\wd\u003c\u0026\u003e)",
      R"(pa\"ss\\wd<&>)",      R"(pa\\\"ss\\\\wd\\u003c\\u0026\\u003e)",
      R"(pa\\\"ss\\\\wd<&>)",  R"(pa\\\\\\\"ss\\\\\\\\wd\\\\u003c\\\\u0026\\\\u003e)",
      "pa%22ss%5Cwd%3C%26%3E", "pa%22ss%5cwd%3c%26%3e",
  };
  return spellings;
}

// A token endpoint that answers 400 with the request it received shows the secret JSON-escaped;
// wherever the secret came from, no spelling of it reaches an output, a record or the error.
TEST_F(AuthCommandsTest, BotLoginAgainstAnEchoShowsNoSpellingOfTheSecret) {
  const std::string secret = R"(pa"ss\wd<&>)";
  platform_.Route("POST", support::kTenantTokenPath, {.status = 400, .echo_body = true});
  const std::string error =
      R"(tenant access token request failed with status 400: {"appId":"app-1",)"
      R"("appSecret":"[REDACTED]"})";
  struct Case {
    std::string source;
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
  };
  const std::vector<Case> cases = {
      {"flag", {"--app-id", "app-1", "--app-secret", secret}, {}},
      {"flag", {"--app-id", "app-1", "-app-secret=" + secret}, {}},
      {"env", {}, {{"TOLVANE_BOT_APP_ID", "app-1"}, {"TOLVANE_BOT_APP_SECRET", secret}}},
      {"secrets", {}, {}},  // what the previous case saved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // One logger per run, as the program has: it learns only this run's secrets.
    auto logger = std::make_unique<base::Logger>(&log_);
    Rebuild([&](cli::Options& o) { o.Logger = logger.get(); });
    env_ = c.env;
    Clear();
    std::vector<std::string> args = {"auth", "login", "--as", "bot"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto st = Run(args);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), error);
    EXPECT_EQ(AttrOf("bot credentials saved", "source"), c.source);
    EXPECT_EQ(AttrOf("auth login failed", "error"), error);
    EXPECT_EQ(out_.str(), "");
    for (const std::string& spelling : EchoSecretSpellings()) {
      EXPECT_FALSE(Contains(log_.str(), spelling)) << spelling << "\n" << log_.str();
      EXPECT_FALSE(Contains(err_.str(), spelling)) << spelling;
      EXPECT_FALSE(Contains(support::ReadFileText(store_->Path()), spelling)) << spelling;
    }
    EXPECT_EQ(StoredSecret(), secret);
    Rebuild();
  }
}

// A one-letter secret is no reason to shred the records: only where it stands as a value (the
// option's own, the JSON value the server echoes) is it masked.
TEST_F(AuthCommandsTest, BotLoginWithAOneLetterSecretKeepsTheRecordsWhole) {
  platform_.Route("POST", support::kTenantTokenPath, {.status = 400, .echo_body = true});
  auto st = Run({"auth", "login", "--as", "bot", "--app-id", "apps", "--app-secret", "s"});
  ASSERT_FALSE(st.has_value());
  const std::string error =
      R"(tenant access token request failed with status 400: {"appId":"apps",)"
      R"("appSecret":"[REDACTED]"})";
  EXPECT_EQ(st.error().text(), error);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"run command", "auth login started", "bot auth login started",
                                      "bot credentials saved", "bot token exchange started",
                                      "exchange tenant access token",
                                      "tenant access token request returned non-success status",
                                      "bot token exchange failed", "auth login failed"}));
  EXPECT_EQ(AttrOf("run command", "args"),
            "auth login --as bot --app-id apps --app-secret [REDACTED]");
  EXPECT_EQ(AttrOf("bot credentials saved", "source"), "flag");
  EXPECT_EQ(AttrOf("auth login failed", "error"), error);
  EXPECT_EQ(AttrOf("bot token exchange started", "token_endpoint"),
            platform_.BaseURL() + support::kTenantTokenPath);
}

TEST_F(AuthCommandsTest, BotLoginRefusals) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string endpoint;
    std::string error;
    std::string record;
  };
  const std::string endpoint = platform_.BaseURL() + support::kTenantTokenPath;
  const std::vector<Case> cases = {
      {"no secret anywhere",
       {"--app-id", "app-1"},
       endpoint,
       "bot app credentials are incomplete; provide --app-id/--app-secret or set "
       "TOLVANE_BOT_APP_ID/TOLVANE_BOT_APP_SECRET",
       "bot auth resolve credentials failed"},
      {"no token endpoint",
       {"--app-id", "app-1", "--app-secret", kSecret},
       "",
       "bot identity is not configured; run `tolvane config add --env dev --name test` first",
       "bot auth token endpoint missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Profile p = TestProfile();
    p.BotTokenEndpoint = c.endpoint;
    SaveProfile(p);
    const std::string saved = support::ReadFileText(store_->Path());
    struct stat before {};
    ASSERT_EQ(::stat(store_->Path().c_str(), &before), 0);
    Clear();
    std::vector<std::string> args = {"auth", "login", "--as", "bot"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto st = Run(args);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(AttrOf(c.record, "error"), c.error);
    EXPECT_EQ(support::ReadFileText(store_->Path()), saved);
    // Not even written again: a copy written back could undo another command's login.
    struct stat after {};
    ASSERT_EQ(::stat(store_->Path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(base::Exists(secrets_->Path()));
    EXPECT_TRUE(platform_.Requests().empty());
  }
}

// The secret is stored with the profile, at the save: where it cannot be stored, the profile is
// not written either, whether the exchange succeeded or not.
TEST_F(AuthCommandsTest, BotLoginWhoseSecretCannotBeStoredWritesNothing) {
  ASSERT_TRUE(base::MkdirAll(secrets_->Path(), 0755).has_value());
  const std::string saved = support::ReadFileText(store_->Path());
  const std::string error =
      "read secrets: " + secrets_->Path() + " is a directory, not a regular file";
  for (bool exchange_fails : {false, true}) {
    SCOPED_TRACE(exchange_fails ? "exchange failed" : "exchange succeeded");
    if (exchange_fails) {
      platform_.Route("POST", support::kTenantTokenPath,
                      {.body = R"({"code":40003,"msg":"app secret invalid"})"});
    }
    Clear();
    auto st = Run({"auth", "login", "--as", "bot", "--app-id", "app-1", "--app-secret", kSecret});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), error);
    EXPECT_EQ(AttrOf("bot auth save secret failed", "error"), error);
    EXPECT_EQ(AttrOf("auth login failed while saving bot profile", "error"),
              exchange_fails ? std::optional<std::string>(error) : std::nullopt);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(support::ReadFileText(store_->Path()), saved);
  }
}

// The secret is written before the profile, at the save: where the profile then cannot be
// written (a full disk, a rename that fails), the secret's entry is put back as it was, the old
// value or none, beside the app id the profile still holds. Only that entry: a secret another
// command stored meanwhile stays.
TEST_F(AuthCommandsTest, BotLoginWhoseProfileCannotBeWrittenPutsTheSecretBack) {
  const std::string key = "test.bot.app_secret";
  // secrets.json as the store writes it, keys in order.
  auto secrets_text = [](const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "{\n  \"secrets\": {";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      text += (i == 0 ? "\n" : ",\n") + std::string("    \"") + entries[i].first + "\": \"" +
              entries[i].second + "\"";
    }
    return text + "\n  }\n}\n";
  };
  struct Case {
    std::string name;
    std::optional<std::string> old_secret;  // the entry before the login; none: no entry
    bool exchange_fails;
    bool restore_fails;
  };
  const std::vector<Case> cases = {
      {"an old secret, exchange succeeded", "old-secret-1", false, false},
      {"no entry, exchange succeeded", std::nullopt, false, false},
      {"an old secret, exchange failed", "old-secret-1", true, false},
      {"no entry, the secret cannot be put back either", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Profile p = Stored();
    p.Identities.Bot = config::BotIdentity{.AuthMode = "app_credentials",
                                           .AppID = "app-old",
                                           .SecretRef = c.old_secret ? key : "",
                                           .Token = TokenOf("bot-token")};
    SaveProfile(p);
    ASSERT_TRUE(base::RemoveAll(secrets_->Path()).has_value());
    config::SecretsStore other(dir_.path());
    ASSERT_TRUE(other.Set("other.bot.app_secret", "other-1").has_value());
    if (c.old_secret) {
      ASSERT_TRUE(other.Set(key, *c.old_secret).has_value());
    }
    const std::string saved = support::ReadFileText(store_->Path());
    if (c.exchange_fails) {
      platform_.Route("POST", support::kTenantTokenPath,
                      {.body = R"({"code":40003,"msg":"app secret invalid"})"});
    } else {
      support::ServeTenantToken(platform_);
    }

    std::optional<std::string> secret_at_write;
    store_->set_write_call([&](const std::string& path, std::string_view) -> base::Status {
      secret_at_write = StoredSecret(key);
      // Another command stores a secret of its own profile between the two writes.
      EXPECT_TRUE(other.Set("late.bot.app_secret", "late-1").has_value());
      return base::Fail(base::Error::System("rename", path, ENOSPC));
    });
    int secret_locks = 0;
    secrets_->set_lock_call([&](int fd, int operation) {
      if (++secret_locks == 2 && c.restore_fails) {
        errno = EIO;
        return -1;
      }
      return ::flock(fd, operation);
    });
    Clear();
    auto st = Run({"auth", "login", "--as", "bot", "--app-id", "app-new", "--app-secret", kSecret});
    store_->set_write_call(nullptr);
    secrets_->set_lock_call(nullptr);

    std::string error = "write config: rename " + store_->Path() + ": no space left on device";
    if (c.restore_fails) {
      // The new secret stays beside the old app id: the remedy gives both again.
      error += ", and the app secret could not be put back: lock secrets: lock " +
               secrets_->LockPath() +
               ": input/output error; run `tolvane auth login --profile test --as bot --app-id "
               "<app-id> --app-secret <app-secret>` again";
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), error);
    EXPECT_EQ(secret_at_write, kSecret) << "the secret was stored before the profile";
    EXPECT_EQ(secret_locks, 2) << "stored once, put back once";
    EXPECT_EQ(AttrOf("auth login failed while saving bot profile", "error"),
              c.exchange_fails ? std::optional<std::string>(error) : std::nullopt);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(support::ReadFileText(store_->Path()), saved);
    std::vector<std::pair<std::string, std::string>> entries = {
        {"late.bot.app_secret", "late-1"}, {"other.bot.app_secret", "other-1"}};
    if (c.restore_fails) {
      entries.emplace_back(key, kSecret);
    } else if (c.old_secret) {
      entries.emplace_back(key, *c.old_secret);
    }
    EXPECT_EQ(support::ReadFileText(secrets_->Path()), secrets_text(entries));
    ExpectSecretNowhere();
  }
}

TEST_F(AuthCommandsTest, SecretsFileIsPrivate) {
  dir_.WriteFile("secrets.json", R"({"secrets":{}})");
  ASSERT_EQ(::chmod(secrets_->Path().c_str(), 0644), 0);
  ASSERT_TRUE(Run({"auth", "login", "--as", "bot", "--app-id", "app-1", "--app-secret", kSecret})
                  .has_value());
  struct stat st {};
  ASSERT_EQ(::stat(secrets_->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- commands side by side ----

// A login whose profile was pointed at another server, or removed, while the login ran stores
// nothing at all (no token, no client id, no credentials, no secret) and says to log in again;
// a change elsewhere in the profile does not stop it.
TEST_F(AuthCommandsTest, LoginWhoseProfileChangedMeanwhileStoresNothing) {
  PrepareUserLogin();
  const config::Profile prepared = Stored();
  const std::string user_error =
      "profile \"test\" changed while logging in; run `tolvane auth login --profile test --as "
      "user` again";
  const std::string bot_error =
      "profile \"test\" changed while logging in; run `tolvane auth login --profile test --as "
      "bot` again";
  const std::string removed_error = "profile \"test\" was removed while logging in";
  using Change = std::function<void(config::Profile&)>;
  struct Case {
    std::string name;
    std::string identity;
    Change change;  // of the stored profile "test"; null: the profile is removed
    std::string error;
    bool exchange_fails = false;
  };
  const std::vector<Case> cases = {
      {"user: open platform", "user",
       [](config::Profile& p) { p.OpenPlatformBaseURL = "https://other.example.test"; },
       user_error},
      {"user: authorization endpoint", "user",
       [](config::Profile& p) {
         p.Identities.User.AuthorizationEndpoint = "https://other.example.test/authorize";
       },
       user_error},
      {"user: token endpoint", "user",
       [](config::Profile& p) {
         p.Identities.User.TokenEndpoint = "https://other.example.test/token";
       },
       user_error},
      {"user: registration endpoint", "user",
       [](config::Profile& p) {
         p.Identities.User.RegistrationEndpoint = "https://other.example.test/register";
         p.Identities.User.ClientID.clear();
       },
       user_error},
      {"user: redirect url", "user",
       [](config::Profile& p) { p.Identities.User.RedirectURL = "http://127.0.0.1:1/callback"; },
       user_error},
      {"user: removed", "user", nullptr, removed_error},
      {"bot: open platform", "bot",
       [](config::Profile& p) { p.OpenPlatformBaseURL = "https://other.example.test"; }, bot_error},
      {"bot: token endpoint", "bot",
       [](config::Profile& p) { p.BotTokenEndpoint = "https://other.example.test/token"; },
       bot_error},
      {"bot: removed", "bot", nullptr, removed_error},
      // The exchange's failure is of no use for a profile that points elsewhere now.
      {"bot: token endpoint, exchange failed", "bot",
       [](config::Profile& p) { p.BotTokenEndpoint = "https://other.example.test/token"; },
       bot_error, true},
      {"user: the bot's token", "user",
       [](config::Profile& p) { p.Identities.Bot.Token = TokenOf("bot-new"); }, ""},
      {"bot: the environment", "bot", [](config::Profile& p) { p.Environment = "prod"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveProfile(prepared);
    ASSERT_TRUE(base::RemoveAll(secrets_->Path()).has_value());
    if (c.exchange_fails) {
      platform_.Route("POST", support::kTenantTokenPath,
                      {.body = R"({"code":40003,"msg":"app secret invalid"})"});
    } else {
      support::ServeTenantToken(platform_);
    }
    Clear();
    std::vector<std::string> args = {"auth", "login", "--as", c.identity};
    if (c.identity == "bot") {
      args.insert(args.end(), {"--app-id", "app-1", "--app-secret", kSecret});
    }
    auto st = RunAfterAnotherSave(args, [&](config::File& file) {
      if (c.change) {
        c.change(file.Profiles.at("test"));
      } else {
        file.Profiles.erase("test");
      }
    });

    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().text();
      config::Profile p = Stored();
      EXPECT_EQ(p.DefaultIdentity, c.identity);
      if (c.identity == "user") {
        EXPECT_EQ(p.Identities.User.Token->AccessToken, support::kUserAccessToken);
        EXPECT_EQ(p.Identities.Bot.Token->AccessToken, "bot-new");
      } else {
        EXPECT_EQ(p.Environment, "prod");
        EXPECT_EQ(p.Identities.Bot.Token->AccessToken, support::kTenantAccessToken);
        EXPECT_EQ(StoredSecret(), kSecret);
      }
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(support::ReadFileText(store_->Path()), changed_file_) << "nothing was saved";
    EXPECT_FALSE(base::Exists(secrets_->Path())) << "no secret beside another app id";
    const auto records = Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, "ERROR");
    EXPECT_EQ(records.back().msg, "auth login failed");
    EXPECT_EQ(records.back().attrs,
              (Attrs{{"profile", "test"}, {"identity", c.identity}, {"error", c.error}}));
    EXPECT_EQ(AttrOf("auth login failed while saving bot profile", "error"), std::nullopt);
  }
}

// auth logout, auth use and a failed bot login that recorded credentials change only what they
// change: a login of the other identity, or new credentials, that another command saved after
// they read the profile stay.
TEST_F(AuthCommandsTest, CommandsKeepWhatAnotherCommandSavedMeanwhile) {
  using Change = std::function<void(config::Profile&)>;
  const base::Time configured = base::Time::NowUtc().Add(-std::chrono::hours(1));
  const Change user_login = [](config::Profile& p) {
    p.Identities.User.ClientID = "client-new";
    p.Identities.User.Token = TokenOf("user-new");
    p.DefaultIdentity = "user";
  };
  const Change bot_login = [&](config::Profile& p) {
    p.Identities.Bot = config::BotIdentity{.AuthMode = "app_credentials",
                                           .AppID = "app-new",
                                           .SecretRef = "test.bot.app_secret",
                                           .ConfiguredAt = configured,
                                           .Token = TokenOf("bot-new")};
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Change meanwhile;
    bool succeeds;
    std::optional<std::string> user_token, bot_token;  // afterwards
    std::string bot_app_id;
    std::string default_identity;
  };
  const std::vector<Case> cases = {
      {"user logout, bot login",
       {"auth", "logout"},
       bot_login,
       true,
       std::nullopt,
       "bot-new",
       "app-new",
       "user"},
      {"bot logout, user login",
       {"auth", "logout", "--as", "bot"},
       user_login,
       true,
       "user-new",
       std::nullopt,
       "",
       "user"},
      // The logout drops the token; the credentials saved meanwhile stay.
      {"bot logout, bot login",
       {"auth", "logout", "--as", "bot"},
       bot_login,
       true,
       "user-token",
       std::nullopt,
       "app-new",
       "user"},
      {"use, both logins",
       {"auth", "use", "--as", "bot"},
       [&](config::Profile& p) {
         user_login(p);
         bot_login(p);
       },
       true,
       "user-new",
       "bot-new",
       "app-new",
       "bot"},
      {"failed bot login, user login",
       {"auth", "login", "--as", "bot", "--app-id", "app-2", "--app-secret", kSecret},
       user_login,
       false,
       "user-new",
       std::nullopt,
       "app-2",
       "user"},
  };
  platform_.Route("POST", support::kTenantTokenPath,
                  {.body = R"({"code":40003,"msg":"app secret invalid"})"});
  config::Profile start = TestProfile();
  start.BotTokenEndpoint = platform_.BaseURL() + support::kTenantTokenPath;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveProfile(start);
    Clear();
    auto st = RunAfterAnotherSave(
        c.args, [&](config::File& file) { c.meanwhile(file.Profiles.at("test")); });
    EXPECT_EQ(st.has_value(), c.succeeds);
    const config::Profile p = Stored();
    auto token = [](const std::optional<config::Token>& t) -> std::optional<std::string> {
      if (!t) return std::nullopt;
      return t->AccessToken;
    };
    EXPECT_EQ(token(p.Identities.User.Token), c.user_token);
    EXPECT_EQ(token(p.Identities.Bot.Token), c.bot_token);
    EXPECT_EQ(p.Identities.Bot.AppID, c.bot_app_id);
    EXPECT_EQ(p.DefaultIdentity, c.default_identity);
    if (c.user_token == "user-new") {
      EXPECT_EQ(p.Identities.User.ClientID, "client-new");
    }
    if (c.bot_app_id == "app-new") {
      EXPECT_TRUE(p.Identities.Bot.ConfiguredAt.Equal(configured));
    }
  }
  EXPECT_EQ(StoredSecret(), kSecret) << "the failed login's secret is stored with its app id";
}

// auth logout and auth use of a profile removed after they read it fail and leave it removed:
// they never make it again with nothing but their own change.
TEST_F(AuthCommandsTest, LogoutAndUseOfAProfileRemovedMeanwhileDoNotMakeItAgain) {
  config::Profile keep = TestProfile();
  keep.Name = "keep";
  SaveProfile(keep);
  const std::vector<std::vector<std::string>> commands = {
      {"auth", "logout", "--profile", "test"},
      {"auth", "logout", "--profile", "test", "--as", "bot"},
      {"auth", "use", "--profile", "test", "--as", "bot"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(base::Join(args, " "));
    SaveProfile(TestProfile());
    Clear();
    auto st = RunAfterAnotherSave(args, [](config::File& file) { file.Profiles.erase("test"); });
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "profile \"test\" not found");
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(support::ReadFileText(store_->Path()), changed_file_) << "nothing was saved";
    EXPECT_EQ(store_->Load()->Profiles.count("test"), 0u);
  }
}

// The run's logger is the stores' too: where the file system has no locks, the WARN of each
// save without its lock is among the command's own records.
TEST_F(AuthCommandsTest, ASaveWithoutALockWarnsInTheCommandsRecords) {
  auto no_locks = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  store_->set_lock_call(no_locks);
  secrets_->set_lock_call(no_locks);
  ASSERT_TRUE(Run({"auth", "login", "--as", "bot", "--app-id", "app-1", "--app-secret", kSecret})
                  .has_value());
  std::vector<std::string> warned;
  for (const auto& r : Records()) {
    if (r.level != "WARN") continue;
    EXPECT_EQ(r.msg, "file locking not supported; saving without lock");
    warned.push_back(r.Attr("lock_file").value_or(""));
  }
  EXPECT_EQ(warned, (std::vector<std::string>{store_->LockPath(), secrets_->LockPath()}));
  EXPECT_EQ(StoredSecret(), kSecret);
}

// A second bot login with the same app id and another secret records new credentials too: when
// its exchange fails, the token the first secret got is dropped and the new secret is stored.
TEST_F(AuthCommandsTest, SecondBotLoginWithTheSameAppIdWhoseExchangeFailsDropsTheToken) {
  ASSERT_TRUE(Run({"auth", "login", "--as", "bot", "--app-id", "app-1", "--app-secret", "first-1"})
                  .has_value());
  const config::BotIdentity first = Stored().Identities.Bot;
  ASSERT_TRUE(first.Token.has_value());
  platform_.Route("POST", support::kTenantTokenPath,
                  {.body = R"({"code":40003,"msg":"app secret invalid"})"});
  Clear();
  auto st = Run({"auth", "login", "--as", "bot", "--app-id", "app-1", "--app-secret", kSecret});
  ASSERT_FALSE(st.has_value());
  const config::BotIdentity after = Stored().Identities.Bot;
  EXPECT_EQ(after.AppID, "app-1");
  EXPECT_EQ(after.SecretRef, first.SecretRef);
  EXPECT_FALSE(after.Token.has_value());
  EXPECT_EQ(StoredSecret(), kSecret);
}

// ---- secrets bounded in length ----

// An app secret that could not be sent as given is refused where it enters, whichever source it
// comes from: one longer than the limit, or one that is not valid UTF-8 (a JSON body would send
// U+FFFD in place of its bad bytes; reading secrets.json has already put U+FFFD there). It is
// refused before the run learns it as a secret, before anything is sent with it, and before
// anything is stored. One at the limit, or of other characters than ASCII, logs in from every
// source and is sent unchanged.
TEST_F(AuthCommandsTest, AppSecretThatCannotBeSentAsGivenIsRefusedWhereItEnters) {
  const std::string over(base::kMaxSecretBytes + 1, 'q');
  const std::string at_limit(base::kMaxSecretBytes, 'k');
  const std::string latin1 =
      "s\xE9"
      "cret-1";                                         // "é" in Latin-1: not UTF-8
  const std::string cut = "secret-\xE5\xAF";            // a character that breaks off
  const std::string surrogate = "secret-\xED\xA0\x80";  // U+D800 encoded
  const std::string stray = "s3cr\x80t-value";          // a continuation byte on its own
  const std::string wide =
      "s\xC3\xA9"
      "cret-\xE5\xAF\x86\xE9\x92\xA5";  // "sécret-密钥"
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    std::optional<std::string> stored;  // in secrets.json under the profile's key
    std::string secret;                 // what was given
    std::string error;                  // empty: logged in with it
  };
  const std::string again =
      "; run `tolvane auth login --profile test --as bot --app-secret <app-secret>` again";
  const std::string stored_what = "bot app secret stored in secrets.json for profile \"test\"";
  const std::string too_long = " is too long (16385 bytes; at most 16384)";
  const std::string not_utf8 = " is not valid UTF-8";
  const std::vector<Case> cases = {
      {"option", {"--app-secret", over}, {}, std::nullopt, over, "--app-secret" + too_long},
      {"option with its value after =",
       {"-app-secret=" + over},
       {},
       std::nullopt,
       over,
       "--app-secret" + too_long},
      {"variable",
       {},
       {{"TOLVANE_BOT_APP_SECRET", over}},
       std::nullopt,
       over,
       "TOLVANE_BOT_APP_SECRET" + too_long},
      {"older variable",
       {},
       {{"MOVRIK_BOT_APP_SECRET", over}},
       std::nullopt,
       over,
       "MOVRIK_BOT_APP_SECRET" + too_long},
      {"secrets.json", {}, {}, over, over, stored_what + too_long + again},
      {"option not UTF-8",
       {"--app-secret", latin1},
       {},
       std::nullopt,
       latin1,
       "--app-secret" + not_utf8},
      {"option after = with a character cut short",
       {"--app-secret=" + cut},
       {},
       std::nullopt,
       cut,
       "--app-secret" + not_utf8},
      {"option with a stray continuation byte",
       {"--app-secret", stray},
       {},
       std::nullopt,
       stray,
       "--app-secret" + not_utf8},
      {"variable not UTF-8",
       {},
       {{"TOLVANE_BOT_APP_SECRET", surrogate}},
       std::nullopt,
       surrogate,
       "TOLVANE_BOT_APP_SECRET" + not_utf8},
      {"older variable not UTF-8",
       {},
       {{"MOVRIK_BOT_APP_SECRET", latin1}},
       std::nullopt,
       latin1,
       "MOVRIK_BOT_APP_SECRET" + not_utf8},
      {"secrets.json not UTF-8",
       {},
       {},
       latin1,
       latin1,
       stored_what + " holds U+FFFD, which stands for bytes that were not valid UTF-8" + again},
      {"option at the limit", {"--app-secret", at_limit}, {}, std::nullopt, at_limit, ""},
      {"variable at the limit",
       {},
       {{"TOLVANE_BOT_APP_SECRET", at_limit}},
       std::nullopt,
       at_limit,
       ""},
      {"secrets.json at the limit", {}, {}, at_limit, at_limit, ""},
      {"option beyond ASCII", {"--app-secret", wide}, {}, std::nullopt, wide, ""},
      {"variable beyond ASCII", {}, {{"TOLVANE_BOT_APP_SECRET", wide}}, std::nullopt, wide, ""},
      {"secrets.json beyond ASCII", {}, {}, wide, wide, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Profile p = Stored();
    p.Identities.Bot.AppID = "app-1";
    p.Identities.Bot.SecretRef = c.stored ? "test.bot.app_secret" : "";
    p.Identities.Bot.Token.reset();
    SaveProfile(p);
    std::filesystem::remove(secrets_->Path());
    if (c.stored) {
      // The store writes what is not UTF-8 as U+FFFD, as an older release that took such a
      // secret left it.
      ASSERT_TRUE(secrets_->Set("test.bot.app_secret", *c.stored).has_value());
    }
    const std::string config_before = support::ReadFileText(store_->Path());
    const std::string secrets_before = support::ReadFileText(secrets_->Path());
    env_ = c.env;
    Clear();
    std::vector<std::string> args = {"auth", "login", "--as", "bot"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto st = Run(args);
    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().text();
      auto body = base::json::Parse(platform_.Last().body);
      ASSERT_TRUE(body.has_value());
      EXPECT_EQ(body->as_object().Find("appSecret")->as_string(), c.secret);
      EXPECT_EQ(StoredSecret(), c.secret);
      ASSERT_TRUE(Stored().Identities.Bot.Token.has_value());
      ExpectSecretNowhere(c.secret);
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(logger_.secrets().Mask()->Apply(c.secret), c.secret) << "the secret was learnt";
    EXPECT_TRUE(platform_.Requests().empty());
    EXPECT_EQ(support::ReadFileText(store_->Path()), config_before);
    EXPECT_EQ(support::ReadFileText(secrets_->Path()), secrets_before);
    if (c.options.empty()) {
      EXPECT_EQ(AttrOf("bot auth resolve credentials failed", "error"), c.error);
    } else {
      // The option is refused before the command runs at all.
      EXPECT_EQ(log_.str(), "");
    }
  }
}

// A server answer that carries a secret longer than the limit fails the login before anything is
// sent with it, and nothing of it is stored: a user login stores nothing at all, a bot login only
// the app credentials it recorded before it asked.
TEST_F(AuthCommandsTest, AnswerWithASecretLongerThanTheLimitIsNotStored) {
  const std::string over(base::kMaxSecretBytes + 1, 'q');
  struct Case {
    std::string name;
    std::string identity;
    std::string path;  // the answer that carries it
    fakes::ScriptedResponse answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"registration answer's client secret",
       "user",
       support::kRegisterPath,
       {.status = 201,
        .body =
            R"({"client_id":"cid-9","client_secret":")" + std::string(256 * 1024, 'q') + R"("})"},
       "decode client registration response: client_secret is too long (262144 bytes; at most "
       "16384)"},
      {"token answer's access token",
       "user",
       support::kTokenPath,
       {.body = R"({"access_token":")" + over + R"(","refresh_token":"rt-1"})"},
       "decode token response: access_token is too long (16385 bytes; at most 16384)"},
      {"token answer's refresh token beside a good access token",
       "user",
       support::kTokenPath,
       {.body = R"({"access_token":"at-1","refresh_token":")" + over + R"("})"},
       "decode token response: refresh_token is too long (16385 bytes; at most 16384)"},
      {"tenant token",
       "bot",
       support::kTenantTokenPath,
       {.body = R"({"code":0,"tenant_access_token":")" + over + R"(","expire":60})"},
       "decode tenant access token response: tenant_access_token is too long (16385 bytes; at "
       "most 16384)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareUserLogin();
    support::ServeTenantToken(platform_);
    platform_.Route("POST", c.path, c.answer);
    const std::string before = support::ReadFileText(store_->Path());
    Clear();
    std::vector<std::string> args = {"auth", "login", "--as", c.identity};
    if (c.identity == "bot") {
      args.insert(args.end(), {"--app-id", "app-1", "--app-secret", kSecret});
    }
    auto st = Run(args);
    if (browser_.joinable()) browser_.join();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(AttrOf("auth login failed", "error"), c.error);
    // The refused answer is the last request: nothing was sent with what it carried.
    ASSERT_FALSE(platform_.Requests().empty());
    EXPECT_EQ(platform_.Last().path, c.path);
    const std::string after = support::ReadFileText(store_->Path());
    EXPECT_FALSE(Contains(after, "qqqqqqqq"));
    if (c.identity == "user") {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_FALSE(Stored().Identities.Bot.Token.has_value());
      EXPECT_EQ(Stored().Identities.Bot.AppID, "app-1");
    }
    EXPECT_EQ(logger_.secrets().Mask()->Apply(over), over) << "the over-long value was learnt";
  }
}

// A profile that stores a token longer than the limit: a request refuses it before sending
// anything, naming the profile and the login that replaces it; status says the same in place of
// the authorization word, and logout drops the token, neither learning or showing it.
TEST_F(AuthCommandsTest, StoredTokenLongerThanTheLimit) {
  const std::string over(base::kMaxSecretBytes + 1, 'q');
  struct Case {
    std::string identity;
    bool refresh;  // the refresh token is the long one, else the access token
    std::string why;
  };
  const std::vector<Case> cases = {
      {"user", true,
       "user refresh token stored in profile \"test\" is too long (16385 bytes; at most 16384); "
       "run `tolvane auth login --profile test --as user` again"},
      {"bot", false,
       "bot access token stored in profile \"test\" is too long (16385 bytes; at most 16384); "
       "run `tolvane auth login --profile test --as bot` again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    config::Profile p = TestProfile(c.identity);
    std::optional<config::Token>& token =
        c.identity == "bot" ? p.Identities.Bot.Token : p.Identities.User.Token;
    (c.refresh ? token->RefreshToken : token->AccessToken) = over;
    SaveProfile(p);
    Clear();

    auto st = Run({"contract", "get", "7", "--as", c.identity});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.why);
    EXPECT_TRUE(platform_.Requests().empty());

    Clear();
    ASSERT_TRUE(Run({"auth", "status", "--as", c.identity}).has_value());
    EXPECT_TRUE(Contains(out_.str(), "\nAuthorization: unusable: " + c.why + "\n")) << out_.str();
    EXPECT_FALSE(Contains(out_.str(), "qqqq"));
    ASSERT_TRUE(Run({"auth", "logout", "--as", c.identity}).has_value());
    const config::Profile stored = Stored();
    EXPECT_FALSE((c.identity == "bot" ? stored.Identities.Bot.Token : stored.Identities.User.Token)
                     .has_value());
    EXPECT_FALSE(Contains(log_.str(), "qqqq"));
    EXPECT_EQ(logger_.secrets().Mask()->Apply(over), over) << "the over-long token was learnt";
  }
}

}  // namespace
}  // namespace tolvane::cli
