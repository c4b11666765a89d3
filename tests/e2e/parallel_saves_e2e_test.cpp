// Commands started side by side into one configuration directory: each keeps what the others
// saved. A fake service holds its answers at a gate until every command has asked, so that their
// saves all come at once.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/http_server.h"
#include "base/json.h"
#include "config/config.h"
#include "e2e/harness.h"
#include "fakes/fake_platform.h"
#include "support/login_fakes.h"
#include "support/temp_dir.h"

namespace tolvane::e2e {
namespace {

constexpr int kCommands = 20;

// A fake service on 127.0.0.1 whose answers wait at a gate. The gate opens by itself once
// open_at requests wait there (0: only when the test opens it), so that the commands that sent
// them go on to save together. A request that waited a minute is answered anyway, so that a
// command that never came cannot hang the test; OpenedByArrivals tells the two apart.
class GatedService {
 public:
  // The body of the answer, made from the request's body.
  using Answer = std::function<std::string(const std::string& body)>;

  explicit GatedService(int open_at) : open_at_(open_at) {
    base::http::Router router;
    router.Fallback([this](const base::http::ServerRequest& request,
                           base::http::ResponseWriter& w) { Handle(request, w); });
    auto server = base::http::Server::Listen("127.0.0.1:0", std::move(router));
    if (!server) throw std::runtime_error(server.error().text());
    server_ = std::move(*server);
  }
  ~GatedService() {
    Open();
    server_->Shutdown(std::chrono::seconds(5));
    server_->WaitForConnections(std::chrono::seconds(5));
  }

  std::string BaseURL() const { return "http://" + server_->Address(); }
  void Route(const std::string& path, Answer answer) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(answer);
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until n requests wait at the gate; false when they did not come within a minute.
  bool WaitUntilWaiting(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return waiting_ >= n; });
  }
  bool OpenedByArrivals() const {
    std::lock_guard lock(mu_);
    return opened_by_arrivals_;
  }

 private:
  void Handle(const base::http::ServerRequest& request, base::http::ResponseWriter& w) {
    Answer answer;
    {
      std::unique_lock lock(mu_);
      auto it = answers_.find(request.path);
      if (it == answers_.end()) return base::http::NotFound(w);
      answer = it->second;
      ++waiting_;
      if (waiting_ == open_at_) {
        open_ = true;
        opened_by_arrivals_ = true;
      }
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
    }
    w.AddHeader("Content-Type", "application/json");
    (void)w.Write(answer(request.body));
  }

  const int open_at_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  int waiting_ = 0;
  bool open_ = false;
  bool opened_by_arrivals_ = false;
  std::unique_ptr<base::http::Server> server_;
};

// The tenant token endpoint's answer: a token of the app's own, "tenant-<app id>".
std::string TenantTokenFor(const std::string& body) {
  std::string app_id;
  if (auto doc = base::json::Parse(body)) {
    if (auto record = base::json::RecordObject(*doc); record && *record != nullptr) {
      (void)base::json::ReadField(**record, "appId", app_id);
    }
  }
  return R"({"code":0,"msg":"ok","tenant_access_token":"tenant-)" + app_id + R"(","expire":7200})";
}

std::string Name(int i) { return "p" + std::to_string(i); }

class ParallelSavesE2E : public ::testing::Test {
 protected:
  // Writes config.json with these profiles, the first one current.
  void WriteProfiles(const std::vector<config::Profile>& profiles) {
    config::File file;
    file.CurrentProfile = profiles.front().Name;
    for (const config::Profile& p : profiles) file.Profiles[p.Name] = p;
    env_.WriteConfig(config::EncodeFile(file));
  }
  config::File Saved() const {
    auto file = config::Store(env_.config_dir()).Load();
    EXPECT_TRUE(file.has_value()) << file.error().text();
    return file ? *file : config::File{};
  }
  std::string SavedSecret(const std::string& key) const {
    auto got = config::SecretsStore(env_.config_dir()).Get(key);
    return got && got->second ? got->first : "<none>";
  }
  // Starts every command line at once, then waits for each; their results in order.
  std::vector<RunResult> RunSideBySide(const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::unique_ptr<Process>> running;
    for (const auto& args : commands)
      running.push_back(std::make_unique<Process>(args, env_.vars()));
    std::vector<RunResult> results;
    for (auto& p : running) results.push_back(p->Wait(std::chrono::minutes(2)));
    return results;
  }

  Env env_;
};

TEST_F(ParallelSavesE2E, BotLoginsOfTwentyProfilesKeepEveryTokenAndSecret) {
  GatedService tokens(kCommands);
  tokens.Route(support::kTenantTokenPath, TenantTokenFor);
  std::vector<config::Profile> profiles;
  std::vector<std::vector<std::string>> logins;
  for (int i = 1; i <= kCommands; ++i) {
    config::Profile p;
    p.Name = Name(i);
    p.Environment = "dev";
    p.BotTokenEndpoint = tokens.BaseURL() + support::kTenantTokenPath;
    profiles.push_back(p);
    logins.push_back({"auth", "login", "--as", "bot", "--profile", Name(i), "--app-id",
                      "app-" + Name(i), "--app-secret", "secret-" + Name(i)});
  }
  WriteProfiles(profiles);

  const std::vector<RunResult> results = RunSideBySide(logins);
  EXPECT_TRUE(tokens.OpenedByArrivals()) << "every login asked for its token before any saved";
  for (int i = 1; i <= kCommands; ++i) {
    const RunResult& r = results[i - 1];
    SCOPED_TRACE(Name(i));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Bot authorization succeeded for profile \"" + Name(i) + "\"."))
        << r.out;
  }

  const config::File file = Saved();
  EXPECT_EQ(file.CurrentProfile, "p1");
  ASSERT_EQ(file.Profiles.size(), static_cast<std::size_t>(kCommands));
  for (int i = 1; i <= kCommands; ++i) {
    SCOPED_TRACE(Name(i));
    const config::Profile& p = file.Profiles.at(Name(i));
    EXPECT_EQ(p.DefaultIdentity, "bot");
    EXPECT_EQ(p.Identities.Bot.AppID, "app-" + Name(i));
    EXPECT_EQ(p.Identities.Bot.SecretRef, config::BotSecretKey(Name(i)));
    ASSERT_TRUE(p.Identities.Bot.Token.has_value());
    EXPECT_EQ(p.Identities.Bot.Token->AccessToken, "tenant-app-" + Name(i));
    EXPECT_EQ(SavedSecret(config::BotSecretKey(Name(i))), "secret-" + Name(i));
  }
}

TEST_F(ParallelSavesE2E, ConfigAddOfTwentyProfilesKeepsEveryProfile) {
  fakes::FakePlatform platform;
  GatedService server(kCommands);
  // The resource names the gated service as its authorization server, whose metadata is the
  // last answer each command waits for before it saves.
  platform.Route("GET", support::kResourceMetadataPath,
                 {.body = R"({"resource":")" + std::string(support::kResource) +
                          R"(","authorization_servers":[")" + server.BaseURL() + R"("]})"});
  const std::string auth = platform.BaseURL();
  server.Route(support::kServerMetadataPath, [&](const std::string&) {
    return R"({"issuer":")" + server.BaseURL() + R"(","authorization_endpoint":")" + auth +
           support::kAuthorizePath + R"(","token_endpoint":")" + auth + support::kTokenPath +
           R"(","registration_endpoint":")" + auth + support::kRegisterPath + R"("})";
  });
  config::Profile before;
  before.Name = "p0";
  before.Environment = "dev";
  before.Identities.Bot.AppID = "app-p0";
  before.Identities.Bot.Token = config::Token{.AccessToken = "tenant-app-p0"};
  WriteProfiles({before});

  std::vector<std::vector<std::string>> adds;
  for (int i = 1; i <= kCommands; ++i) {
    adds.push_back({"config", "add", "--env", "dev", "--name", Name(i), "--resource-metadata-url",
                    platform.BaseURL() + support::kResourceMetadataPath, "--redirect-url",
                    support::RedirectURL(8000 + i)});
  }
  const std::vector<RunResult> results = RunSideBySide(adds);
  EXPECT_TRUE(server.OpenedByArrivals()) << "every command discovered before any saved";
  for (int i = 1; i <= kCommands; ++i) {
    const RunResult& r = results[i - 1];
    SCOPED_TRACE(Name(i));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Profile \"" + Name(i) + "\" saved for dev.\n")) << r.out;
  }

  const config::File file = Saved();
  ASSERT_EQ(file.Profiles.size(), static_cast<std::size_t>(kCommands + 1));
  EXPECT_NE(file.CurrentProfile, "p0") << "each add made its profile current in turn";
  const config::Profile& kept = file.Profiles.at("p0");
  ASSERT_TRUE(kept.Identities.Bot.Token.has_value());
  EXPECT_EQ(kept.Identities.Bot.Token->AccessToken, "tenant-app-p0");
  for (int i = 1; i <= kCommands; ++i) {
    SCOPED_TRACE(Name(i));
    const config::Profile& p = file.Profiles.at(Name(i));
    EXPECT_EQ(p.Identities.User.RedirectURL, support::RedirectURL(8000 + i));
    EXPECT_EQ(p.Identities.User.TokenEndpoint, auth + support::kTokenPath);
    EXPECT_EQ(p.Resource, support::kResource);
  }
}

// A user login and a bot login of one profile that overlap keep both identities, whichever
// saves last: each changes its own identity on the profile as the file holds it at its save.
TEST_F(ParallelSavesE2E, UserAndBotLoginOfOneProfileKeepBoth) {
  fakes::FakePlatform platform;
  support::ServeAuthorizationServer(platform, /*expires_in=*/0);
  GatedService tokens(/*open_at=*/0);
  tokens.Route(support::kTenantTokenPath, TenantTokenFor);
  config::Profile p;
  p.Name = "test";
  p.Environment = "dev";
  p.Resource = support::kResource;
  p.BotTokenEndpoint = tokens.BaseURL() + support::kTenantTokenPath;
  config::UserIdentity& u = p.Identities.User;
  u.AuthorizationEndpoint = platform.BaseURL() + support::kAuthorizePath;
  u.TokenEndpoint = platform.BaseURL() + support::kTokenPath;
  u.RegistrationEndpoint = platform.BaseURL() + support::kRegisterPath;
  u.RedirectURL = support::RedirectURL(support::FreeLoopbackPort());
  WriteProfiles({p});
  const std::vector<std::string> user_login = {"auth", "login", "--no-open-browser", "--timeout",
                                               "60s"};
  auto bot_login = [](const std::string& app_id) {
    return std::vector<std::string>{"auth",     "login", "--as",         "bot",
                                    "--app-id", app_id,  "--app-secret", "secret-" + app_id};
  };
  auto finish_user_login = [&](Process& login) {
    const std::string url = PrintedUrl(login);
    ASSERT_FALSE(url.empty()) << "the login printed its URL and waits";
    auto status = support::SendCallback(url, "code-e2e");
    ASSERT_TRUE(status.has_value()) << status.error().text();
    RunResult r = login.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
  };

  {
    SCOPED_TRACE("the bot login read the profile first and saves last");
    Process bot(bot_login("app-1"), env_.vars());
    ASSERT_TRUE(tokens.WaitUntilWaiting(1));
    Process user(user_login, env_.vars());
    finish_user_login(user);
    tokens.Open();
    RunResult r = bot.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const config::File file = Saved();
    const config::Profile& saved = file.Profiles.at("test");
    EXPECT_EQ(saved.DefaultIdentity, "bot");
    EXPECT_EQ(saved.Identities.User.ClientID, support::kClientId);
    ASSERT_TRUE(saved.Identities.User.Token.has_value());
    EXPECT_EQ(saved.Identities.User.Token->AccessToken, support::kUserAccessToken);
    ASSERT_TRUE(saved.Identities.Bot.Token.has_value());
    EXPECT_EQ(saved.Identities.Bot.Token->AccessToken, "tenant-app-1");
  }
  {
    SCOPED_TRACE("the user login read the profile first and saves last");
    tokens.Open();  // the bot login runs through
    Process user(user_login, env_.vars());
    ASSERT_FALSE(PrintedUrl(user).empty());
    RunResult bot = env_.Run(bot_login("app-2"));
    EXPECT_EQ(bot.exit_code, 0) << bot.err;
    finish_user_login(user);
    const config::File file = Saved();
    const config::Profile& saved = file.Profiles.at("test");
    EXPECT_EQ(saved.DefaultIdentity, "user");
    EXPECT_EQ(saved.Identities.Bot.AppID, "app-2");
    ASSERT_TRUE(saved.Identities.Bot.Token.has_value());
    EXPECT_EQ(saved.Identities.Bot.Token->AccessToken, "tenant-app-2");
    ASSERT_TRUE(saved.Identities.User.Token.has_value());
    EXPECT_EQ(SavedSecret("test.bot.app_secret"), "secret-app-2");
  }
}

// A user login waiting for the browser while `config add` points its profile at another
// authorization server: the code is exchanged at the first server, but none of it is stored
// under the endpoints of the second. The login fails and says to log in again; the profile stays
// as `config add` left it.
TEST_F(ParallelSavesE2E, UserLoginWhoseProfileWasRefreshedMeanwhileStoresNothing) {
  fakes::FakePlatform first;
  fakes::FakePlatform second;
  support::ServeAuthorizationServer(first, /*expires_in=*/0);
  support::ServeAuthorizationServer(second, /*expires_in=*/0);
  const std::string redirect = support::RedirectURL(support::FreeLoopbackPort());
  auto add = [&](const fakes::FakePlatform& server) {
    return env_.Run({"config", "add", "--env", "dev", "--name", "work", "--resource-metadata-url",
                     server.BaseURL() + support::kResourceMetadataPath, "--redirect-url",
                     redirect});
  };
  RunResult added = add(first);
  ASSERT_EQ(added.exit_code, 0) << added.err;

  Process login({"auth", "login", "--no-open-browser", "--timeout", "60s"}, env_.vars());
  const std::string url = PrintedUrl(login);
  ASSERT_FALSE(url.empty()) << "the login printed its URL and waits";
  RunResult refreshed = add(second);
  ASSERT_EQ(refreshed.exit_code, 0) << refreshed.err;
  const std::string config_path = env_.config_dir() + "/config.json";
  const std::string after_refresh = support::ReadFileText(config_path);
  auto status = support::SendCallback(url, "code-e2e");
  ASSERT_TRUE(status.has_value()) << status.error().text();
  RunResult r = login.Wait();

  const std::string error =
      "profile \"work\" changed while logging in; run `tolvane auth login --profile work --as "
      "user` again";
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, std::string(kPrompt) + url + "\n") << "no success is reported";
  EXPECT_EQ(LastError(r), error);
  const std::vector<Record> records = ParseRecords(r.err);
  ASSERT_GE(records.size(), 2u);
  const Record& failed = records[records.size() - 2];
  EXPECT_EQ(failed.level, "ERROR");
  EXPECT_EQ(failed.msg, "auth login failed");
  EXPECT_EQ(failed.Attr("error"), error);
  std::size_t exchanges = 0;
  for (const auto& request : first.Requests()) exchanges += request.path == support::kTokenPath;
  EXPECT_EQ(exchanges, 1u) << "the code went to the server the login started with";

  EXPECT_EQ(support::ReadFileText(config_path), after_refresh) << "nothing was saved";
  const config::Profile saved = Saved().Profiles.at("work");
  EXPECT_EQ(saved.Identities.User.TokenEndpoint, second.BaseURL() + support::kTokenPath);
  EXPECT_FALSE(saved.Identities.User.Token.has_value());
  EXPECT_EQ(saved.Identities.User.ClientID, "");
}

// A bot login whose profile is removed while it waits for its token does not make the profile
// again with one identity, and stores no secret.
TEST_F(ParallelSavesE2E, BotLoginWhoseProfileWasRemovedMeanwhileStoresNothing) {
  GatedService tokens(/*open_at=*/0);
  tokens.Route(support::kTenantTokenPath, TenantTokenFor);
  config::Profile keep;
  keep.Name = "keep";
  keep.Environment = "dev";
  config::Profile p;
  p.Name = "test";
  p.Environment = "dev";
  p.BotTokenEndpoint = tokens.BaseURL() + support::kTenantTokenPath;
  WriteProfiles({keep, p});

  Process login({"auth", "login", "--as", "bot", "--profile", "test", "--app-id", "app-1",
                 "--app-secret", "secret-app-1"},
                env_.vars());
  ASSERT_TRUE(tokens.WaitUntilWaiting(1));
  WriteProfiles({keep});
  const std::string config_path = env_.config_dir() + "/config.json";
  const std::string after_removal = support::ReadFileText(config_path);
  tokens.Open();
  RunResult r = login.Wait();

  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(LastError(r), "profile \"test\" was removed while logging in");
  EXPECT_EQ(support::ReadFileText(config_path), after_removal);
  EXPECT_EQ(SavedSecret(config::BotSecretKey("test")), "<none>");
}

}  // namespace
}  // namespace tolvane::e2e
