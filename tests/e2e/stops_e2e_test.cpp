// Commands stopped by a signal at each of their file calls: what they leave must be whole and
// consistent, whichever call the stop falls before or after.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "e2e/harness.h"
#include "fakes/fake_platform.h"
#include "support/login_fakes.h"
#include "support/temp_dir.h"

namespace tolvane::e2e {
namespace {

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};

// Runs args stopped before and after each of its file calls below dir, a stop signal in turn;
// prepare sets the directory up before each run, check looks at what a run left.
template <typename Prepare, typename Check>
void StopAtEveryFileCall(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& dir,
                         Prepare prepare, Check check) {
  prepare();
  const std::vector<FileCall> calls = CountFileCalls(args, env, dir);
  ASSERT_FALSE(calls.empty());
  int turn = 0;
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    for (bool after : {false, true}) {
      const int sig = kStops[turn++ % 3];
      SCOPED_TRACE(::testing::Message()
                   << ::strsignal(sig) << (after ? " after " : " before ") << "call " << n << ": "
                   << calls[n - 1].call << " " << calls[n - 1].path);
      prepare();
      RunResult r = RunStoppedAt(args, env, dir, n, after, sig);
      EXPECT_EQ(r.exit_code, 128 + sig) << r.err;
      check();
      if (::testing::Test::HasFailure()) return;
    }
  }
}

class StopsE2E : public ::testing::Test {
 protected:
  fakes::FakePlatform platform_;
  Env env_;
};

// A bot login saves its app secret and its profile in two files: a stop anywhere in between
// leaves the app id and the secret a pair, the old one or the new one, each file whole, and no
// temporary file behind.
TEST_F(StopsE2E, BotLoginKeepsAppIdAndSecretAPair) {
  support::ServeTenantToken(platform_);
  const std::string dir = env_.config_dir();
  auto prepare = [&] {
    std::filesystem::remove_all(dir);
    env_.WriteConfig(R"({"current_profile":"test","profiles":{"test":{"name":"test",)"
                     R"("environment":"dev","open_platform_base_url":")" +
                     platform_.BaseURL() + R"(","bot_token_endpoint":")" + platform_.BaseURL() +
                     support::kTenantTokenPath +
                     R"(","identities":{"user":{},"bot":{"app_id":"app-1",)"
                     R"("secret_ref":"test.bot.app_secret"}}}}})");
    std::ofstream(dir + "/secrets.json") << R"({"secrets":{"test.bot.app_secret":"Old-secret-1"}})";
  };
  auto check = [&] {
    auto file = config::Store(dir).Load();
    ASSERT_TRUE(file) << file.error().text();
    auto secret = config::SecretsStore(dir).Get("test.bot.app_secret");
    ASSERT_TRUE(secret) << secret.error().text();
    const std::pair<std::string, std::string> pair = {file->Profiles["test"].Identities.Bot.AppID,
                                                      secret->first};
    EXPECT_TRUE(pair == std::make_pair(std::string("app-1"), std::string("Old-secret-1")) ||
                pair == std::make_pair(std::string("app-2"), std::string("New-secret-2")))
        << pair.first << " beside " << pair.second;
    for (const std::string& name : support::DirEntries(dir)) {
      EXPECT_TRUE(name == "config.json" || name == "secrets.json" || name.ends_with(".lock"))
          << name;
    }
  };
  StopAtEveryFileCall(
      {"auth", "login", "--as", "bot", "--app-id", "app-2", "--app-secret", "New-secret-2"},
      env_.vars(), dir, prepare, check);
}

}  // namespace
}  // namespace tolvane::e2e
