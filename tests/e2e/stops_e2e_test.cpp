// Commands stopped by a signal at each of their file calls: what they leave must be whole and
// consistent, whichever call the stop falls before or after.

#include <gtest/gtest.h>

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
  StopAtEveryFileCall([&](std::size_t i) {
    const std::string dir = env_.home() + "/config-" + std::to_string(i);
    auto vars = env_.vars();
    vars["TOLVANE_CONFIG_DIR"] = dir;
    auto prepare = [this, dir] {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/config.json")
          << R"({"current_profile":"test","profiles":{"test":{"name":"test",)"
             R"("environment":"dev","open_platform_base_url":")" +
                 platform_.BaseURL() + R"(","bot_token_endpoint":")" + platform_.BaseURL() +
                 support::kTenantTokenPath +
                 R"(","identities":{"user":{},"bot":{"app_id":"app-1",)"
                 R"("secret_ref":"test.bot.app_secret"}}}}})";
      std::ofstream(dir + "/secrets.json")
          << R"({"secrets":{"test.bot.app_secret":"Old-secret-1"}})";
    };
    auto check = [dir] {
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
    return StopPlace{
        {"auth", "login", "--as", "bot", "--app-id", "app-2", "--app-secret", "New-secret-2"},
        vars,
        dir,
        prepare,
        check};
  });
}

}  // namespace
}  // namespace tolvane::e2e
