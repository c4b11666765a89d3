#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "cli/presets.h"
#include "support/app_fixture.h"
#include "support/hosts_client.h"
#include "support/login_fakes.h"
#include "support/temp_dir.h"

namespace tolvane::cli {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// `config add` with the built-in presets, whose authorization servers the HTTP client reaches
// on the fixture's fake platform; the open platform hosts stay as built, since `config add` only
// records them.
class ConfigAddTest : public support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    support::ServeAuthorizationServer(platform_);
    hosts_.Map(kProdAuthHost, platform_.BaseURL());
    hosts_.Map(kDevAuthHost, platform_.BaseURL());
    Rebuild([this](Options& o) { o.HTTPClient = &hosts_; });
  }

  static std::string OpenPlatformURL(const std::string& env) {
    return std::string("https://") + (env == "prod" ? kProdOpenPlatformHost : kDevOpenPlatformHost);
  }
  static std::string PresetMetadataURL(const std::string& env) {
    return std::string("https://") + (env == "prod" ? kProdAuthHost : kDevAuthHost) +
           support::kPresetServerMetadataPath;
  }
  std::string Url(const std::string& path) const { return platform_.BaseURL() + path; }

  config::Profile Stored(const std::string& name) {
    auto file = store_->Load();
    EXPECT_TRUE(file.has_value());
    if (!file || !file->Profiles.contains(name)) {
      ADD_FAILURE() << "no profile " << name;
      return {};
    }
    return file->Profiles.at(name);
  }

  support::HostsClient hosts_;
};

TEST_F(ConfigAddTest, FromThePresetMakesTheCurrentProfile) {
  ASSERT_TRUE(Run({"config", "add"}).has_value());

  EXPECT_EQ(out_.str(),
            "Profile \"contract\" saved for prod.\nOpen Platform URL: " + OpenPlatformURL("prod") +
                "\nAuthorization endpoint: " + Url(support::kAuthorizePath) + "\n");
  ASSERT_EQ(platform_.Requests().size(), 1u);
  EXPECT_EQ(platform_.Last().path, support::kPresetServerMetadataPath);

  auto file = store_->Load();
  EXPECT_EQ(file->CurrentProfile, "contract");
  config::Profile p = Stored("contract");
  EXPECT_EQ(p.Name, "contract");
  EXPECT_EQ(p.Environment, "prod");
  EXPECT_EQ(p.OpenPlatformBaseURL, OpenPlatformURL("prod"));
  EXPECT_EQ(p.BotTokenEndpoint, OpenPlatformURL("prod") + support::kTenantTokenPath);
  EXPECT_EQ(p.ProtectedResourceMetadataURL, "");
  EXPECT_EQ(p.AuthorizationServerMetadataURL, PresetMetadataURL("prod"));
  EXPECT_EQ(p.Resource, "");
  EXPECT_EQ(p.Scopes, (std::vector<std::string>{"cli:tools", "cli:resources"}));
  EXPECT_EQ(p.BusinessType, "contract");
  EXPECT_EQ(p.ClientName, "tolvane");
  EXPECT_EQ(p.DefaultIdentity, "user");
  const config::UserIdentity& u = p.Identities.User;
  EXPECT_EQ(u.ClientID, "");
  EXPECT_EQ(u.AuthorizationEndpoint, Url(support::kAuthorizePath));
  EXPECT_EQ(u.TokenEndpoint, Url(support::kTokenPath));
  EXPECT_EQ(u.RegistrationEndpoint, Url(support::kRegisterPath));
  EXPECT_EQ(u.RedirectURL, "http://127.0.0.1:8000/callback");
  EXPECT_FALSE(u.Token.has_value());

  std::vector<std::string> msgs;
  for (const auto& r : Records()) msgs.push_back(r.msg);
  EXPECT_EQ(msgs, (std::vector<std::string>{"run command", "config add started",
                                            "discover oauth metadata from authorization server",
                                            "oauth metadata discovered from authorization server",
                                            "save profile"}));
  EXPECT_EQ(Records().back().attrs, (Attrs{{"profile", "contract"}, {"environment", "prod"}}));
}

TEST_F(ConfigAddTest, FromResourceMetadataWithOwnRedirectAndScopes) {
  ASSERT_TRUE(Run({"config", "add", "-env=dev", "--name", "work", "--resource-metadata-url",
                   Url(support::kResourceMetadataPath), "--redirect-url", "http://localhost:9/cb",
                   "--scope", "a  b"})
                  .has_value());
  config::Profile p = Stored("work");
  EXPECT_EQ(p.Environment, "dev");
  EXPECT_EQ(p.ProtectedResourceMetadataURL, Url(support::kResourceMetadataPath));
  EXPECT_EQ(p.AuthorizationServerMetadataURL, Url(support::kServerMetadataPath));
  EXPECT_EQ(p.Resource, support::kResource);
  EXPECT_EQ(p.Scopes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.Identities.User.RedirectURL, "http://localhost:9/cb");
  EXPECT_EQ(store_->Load()->CurrentProfile, "work");
  ASSERT_EQ(platform_.Requests().size(), 2u);
  EXPECT_EQ(platform_.Requests()[0].path, support::kResourceMetadataPath);
}

TEST_F(ConfigAddTest, ScopesAndIgnoredArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::string env;
    std::vector<std::string> scopes;
  };
  const std::vector<Case> cases = {
      {{"--name", "blank", "--scope", " \t "}, "blank", "prod", {}},
      {{"--name", "one", "--scope", "cli:tools"}, "one", "prod", {"cli:tools"}},
      // Parsing stops at the first argument that is not an option; the rest is ignored.
      {{"--env", "dev", "extra", "--name", "x"}, "contract", "dev", {"cli:tools", "cli:resources"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"config", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(Run(args).has_value()) << c.name;
    config::Profile p = Stored(c.name);
    EXPECT_EQ(p.Environment, c.env) << c.name;
    EXPECT_EQ(p.Scopes, c.scopes) << c.name;
  }
  EXPECT_FALSE(store_->Load()->Profiles.contains("x"));
}

// A re-run keeps what still belongs to the profile and drops what cannot be used any more.
TEST_F(ConfigAddTest, RerunKeepsIdentitiesOnlyWhereTheyStillBelong) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // What the old profile differs in from what the re-run makes.
    std::string old_registration;
    std::string old_base_env;  // the environment whose base URL the old profile had
    bool keeps_client;
    bool keeps_user_token;
    bool keeps_bot_token;
  };
  const std::string registration = Url(support::kRegisterPath);
  const std::vector<Case> cases = {
      {"nothing changed", {}, registration, "prod", true, true, true},
      {"redirect url changed",
       {"--redirect-url", "http://127.0.0.1:8001/callback"},
       registration,
       "prod",
       false,
       false,
       true},
      {"registration endpoint changed", {}, Url("/old/register"), "prod", false, false, true},
      {"open platform changed", {}, registration, "dev", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Profile old = TestProfile("bot");
    old.Name = "contract";
    old.Environment = c.old_base_env;
    old.OpenPlatformBaseURL = OpenPlatformURL(c.old_base_env);
    old.Scopes = std::vector<std::string>{"old"};
    old.Identities.User.ClientID = "old-client";
    old.Identities.User.RegistrationEndpoint = c.old_registration;
    old.Identities.User.RedirectURL = "http://127.0.0.1:8000/callback";
    old.Identities.User.AuthorizationEndpoint = Url("/old/authorize");
    old.Identities.Bot.AppID = "app-1";
    old.Identities.Bot.SecretRef = "contract.bot.app_secret";
    SaveProfile(old);

    std::vector<std::string> args = {"config", "add", "--name", "contract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(Run(args).has_value());
    config::Profile p = Stored("contract");
    EXPECT_EQ(p.DefaultIdentity, "bot");
    EXPECT_EQ(p.Scopes, (std::vector<std::string>{"cli:tools", "cli:resources"}));
    EXPECT_EQ(p.OpenPlatformBaseURL, OpenPlatformURL("prod"));
    EXPECT_EQ(p.Identities.User.AuthorizationEndpoint, Url(support::kAuthorizePath));
    EXPECT_EQ(p.Identities.User.RegistrationEndpoint, registration);
    EXPECT_EQ(p.Identities.User.ClientID, c.keeps_client ? "old-client" : "");
    EXPECT_EQ(p.Identities.User.Token.has_value(), c.keeps_user_token);
    EXPECT_EQ(p.Identities.Bot.Token.has_value(), c.keeps_bot_token);
    EXPECT_EQ(p.Identities.Bot.AppID, "app-1");
    EXPECT_EQ(p.Identities.Bot.SecretRef, "contract.bot.app_secret");
  }
}

TEST_F(ConfigAddTest, FailuresLeaveTheStoreAsItWas) {
  const std::string before = support::ReadFileText(store_->Path());
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::optional<std::string> record;  // the command's own ERROR record
  };
  const std::vector<Case> cases = {
      {{"config"}, "missing config subcommand", std::nullopt},
      {{"config", "Add"}, R"(unknown config subcommand "Add")", std::nullopt},
      {{"config", "add", "--env", "DEV"},
       R"(unsupported environment "DEV"; supported environments: prod, dev)",
       "resolve environment failed"},
      {{"config", "add", "--env", " prod"},
       R"(unsupported environment " prod"; supported environments: prod, dev)",
       "resolve environment failed"},
      {{"config", "add", "--name", ""}, "profile name is required", std::nullopt},
      {{"config", "add", "--name", " \t"}, "profile name is required", std::nullopt},
      {{"config", "add", "--resource-metadata-url", Url("/missing")},
       "GET " + Url("/missing") + " failed with status 404: not found",
       "config add discover failed"},
      {{"config", "add", "--nope"}, "flag provided but not defined: -nope", std::nullopt},
  };
  platform_.Route("GET", "/missing", {.status = 404, .body = "not found"});
  for (const Case& c : cases) {
    Clear();
    auto st = Run(c.args);
    ASSERT_FALSE(st.has_value()) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(support::ReadFileText(store_->Path()), before) << c.error;
    std::vector<std::string> errors;
    for (const auto& r : Records()) {
      if (r.level == "ERROR" && r.msg != "discover protected resource failed") {
        errors.push_back(r.msg);
      }
    }
    EXPECT_EQ(errors, c.record ? std::vector<std::string>{*c.record} : std::vector<std::string>{});
  }
  EXPECT_TRUE(err_.str().find("Usage of config add:") != std::string::npos) << err_.str();
}

// A callback listens on a host and port: a redirect URL with user information is refused before
// discovery, so nothing is sent, stored or shown of it.
TEST_F(ConfigAddTest, RedirectURLWithUserInformationIsRefused) {
  const std::string before = support::ReadFileText(store_->Path());
  struct Case {
    std::string redirect_url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://user:s3cret-pw@127.0.0.1:8000/callback",
       R"(redirect url "http://xxxxx@127.0.0.1:8000/callback" carries user information; give )"
       "only a host and port"},
      {"http://s3cret-pw@localhost:9/cb",
       R"(redirect url "http://xxxxx@localhost:9/cb" carries user information; give only a host )"
       "and port"},
      {"http://user:s3cret#pw@127.0.0.1:8000/callback",
       R"(parse redirect url: invalid URL "http://xxxxx@127.0.0.1:8000/callback": invalid user )"
       R"(information; percent-encode any "#", "/", "?" or "%" in it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect_url);
    Clear();
    auto st = Run({"config", "add", "--name", "p", "--redirect-url", c.redirect_url});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_TRUE(platform_.Requests().empty());
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(support::ReadFileText(store_->Path()), before);
    EXPECT_EQ(log_.str().find("s3cret"), std::string::npos) << log_.str();
  }
}

// A profile file that cannot be written (a full disk, a rename that fails) is an error value
// like any other, logged once and returned; the file stays as it was.
TEST_F(ConfigAddTest, AProfileFileThatCannotBeWrittenIsAnError) {
  const std::string before = support::ReadFileText(store_->Path());
  store_->set_write_call([](const std::string& path, std::string_view) -> base::Status {
    return base::Fail(base::Error::System("rename", path, ENOSPC));
  });
  auto st = Run({"config", "add", "--name", "p"});
  store_->set_write_call(nullptr);
  const std::string error = "write config: rename " + store_->Path() + ": no space left on device";
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), error);
  const auto records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().msg, "save profile failed");
  EXPECT_EQ(records.back().attrs, (Attrs{{"profile", "p"}, {"error", error}}));
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(support::ReadFileText(store_->Path()), before);
}

TEST_F(ConfigAddTest, DiscoveryFailureOfThePresetIsLogged) {
  platform_.Route("GET", support::kPresetServerMetadataPath, {.status = 500, .body = "down"});
  struct Case {
    std::vector<std::string> env_args;
    std::string env;
  };
  const std::vector<Case> cases = {{{}, "prod"}, {{"--env", "dev"}, "dev"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    Clear();
    std::vector<std::string> args = {"config", "add", "--name", "p"};
    args.insert(args.end(), c.env_args.begin(), c.env_args.end());
    auto st = Run(args);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(),
              "GET " + PresetMetadataURL(c.env) + " failed with status 500: down");
    const auto records = Records();
    EXPECT_EQ(records.back().msg, "config add discover from authorization server failed");
    EXPECT_EQ(records.back().attrs,
              (Attrs{{"profile", "p"},
                     {"authorization_server_metadata_url", PresetMetadataURL(c.env)},
                     {"error", st.error().text()}}));
    EXPECT_EQ(out_.str(), "");
    EXPECT_FALSE(store_->Load()->Profiles.contains("p"));
  }
}

// Each save ends with a file of mode 0600, also over a looser older file and through a link.
TEST_F(ConfigAddTest, SavedFileIsPrivate) {
  ASSERT_EQ(::chmod(store_->Path().c_str(), 0644), 0);
  ASSERT_TRUE(Run({"config", "add"}).has_value());
  EXPECT_EQ(ModeOf(store_->Path()), 0600u);

  const std::string target = dir_.Join("real-config.json");
  std::filesystem::rename(store_->Path(), target);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  std::filesystem::create_symlink(target, store_->Path());
  ASSERT_TRUE(Run({"config", "add", "--name", "second"}).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(store_->Path()));
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_TRUE(store_->Load()->Profiles.contains("second"));
}

TEST(PresetTest, Environments) {
  auto prod = resolveEnvironment("prod");
  ASSERT_TRUE(prod.has_value());
  EXPECT_EQ(prod->OpenPlatformBaseURL, std::string("https://") + kProdOpenPlatformHost);
  EXPECT_EQ(prod->BotTokenEndpoint, std::string("https://") + kProdOpenPlatformHost +
                                        "/open-apis/auth/v3/tenant_access_token/internal");
  EXPECT_EQ(
      prod->AuthorizationServerMetadataURL,
      std::string("https://") + kProdAuthHost + "/.well-known/oauth-authorization-server/contract");
  EXPECT_EQ(prod->RedirectURL, "http://127.0.0.1:8000/callback");
  EXPECT_EQ(prod->Scopes, (std::vector<std::string>{"cli:tools", "cli:resources"}));
  EXPECT_EQ(prod->BusinessType, "contract");
  EXPECT_EQ(prod->ClientName, "tolvane");
  EXPECT_EQ(prod->ProtectedResourceMetadataURL, "");
  EXPECT_EQ(prod->Resource, "");

  auto dev = resolveEnvironment("dev");
  ASSERT_TRUE(dev.has_value());
  EXPECT_EQ(dev->OpenPlatformBaseURL, std::string("https://") + kDevOpenPlatformHost);
  EXPECT_EQ(
      dev->AuthorizationServerMetadataURL,
      std::string("https://") + kDevAuthHost + "/.well-known/oauth-authorization-server/contract");
  EXPECT_NE(dev->OpenPlatformBaseURL, prod->OpenPlatformBaseURL);

  for (const char* name : {"Prod", "", "test", "dev "}) {
    auto got = resolveEnvironment(name);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().text(), "unsupported environment " + base::Quote(name) +
                                      "; supported environments: prod, dev");
  }
}

// Discovery starts at a protected resource's metadata when there is a URL for it, else at the
// preset's authorization server; a preset without either cannot make a profile.
TEST(PresetTest, DiscoveryStart) {
  environmentPreset bare = presetForHosts("open.example", "auth.example");
  bare.AuthorizationServerMetadataURL.clear();
  const std::string server = "https://auth.example/.well-known/oauth-authorization-server/contract";
  struct Case {
    std::string name;
    const environmentPreset& preset;
    std::string protected_resource_url;
    std::optional<discoveryStart> want;  // nothing: the error
  };
  const environmentPreset full = presetForHosts("open.example", "auth.example");
  const std::vector<Case> cases = {
      {"the preset's authorization server", full, "", discoveryStart{false, server}},
      {"a protected resource first", full, "http://127.0.0.1:9/prm",
       discoveryStart{true, "http://127.0.0.1:9/prm"}},
      {"a protected resource without server", bare, "https://r.example/prm",
       discoveryStart{true, "https://r.example/prm"}},
      {"neither", bare, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = chooseDiscoveryStart("prod", c.preset, c.protected_resource_url);
    if (!c.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), R"(environment "prod" is missing oauth discovery defaults)");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->from_protected_resource, c.want->from_protected_resource);
    EXPECT_EQ(got->url, c.want->url);
  }
}

}  // namespace
}  // namespace tolvane::cli
