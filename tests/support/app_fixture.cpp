/*
 * Builds the application in-process for each test. SetUp opens the store and the secrets store on
 * the temporary directory, saves the test profile and calls Rebuild. Rebuild wires the fixture's
 * writers, logger, stores and map-backed environment into fresh options before it creates the app.
 * Run forwards a command line to that app, and Clear empties what earlier runs collected.
 */
#include "support/app_fixture.h"

namespace tolvane::support {

void AppFixture::SetUp() {
  store_ = std::make_shared<config::Store>(dir_.path());
  secrets_ = std::make_shared<config::SecretsStore>(dir_.path());
  SaveProfile(TestProfile());
  Rebuild();
}

config::Profile AppFixture::TestProfile(const std::string& default_identity) const {
  config::Profile p;
  p.Name = "test";
  p.Environment = "dev";
  p.OpenPlatformBaseURL = platform_.BaseURL();
  p.DefaultIdentity = default_identity;
  p.Identities.User.Token = config::Token{.AccessToken = "user-token", .TokenType = "Bearer"};
  p.Identities.Bot.Token = config::Token{.AccessToken = "bot-token", .TokenType = "Bearer"};
  return p;
}

void AppFixture::SaveProfile(const config::Profile& profile) {
  auto saved = store_->UpsertProfile(profile, false);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
}

void AppFixture::Rebuild(const std::function<void(cli::Options&)>& change) {
  cli::Options o;
  o.Stdout = &out_;
  o.Stderr = &err_;
  o.Logger = &logger_;
  o.Store = store_;
  o.Secrets = secrets_;
  // The lambda captures this and reads env_ at each lookup, so changes to env_ after Rebuild reach
  // the app without another rebuild.
  o.LookupEnv = [this](const std::string& name) -> std::optional<std::string> {
    auto it = env_.find(name);
    if (it == env_.end()) return std::nullopt;
    return it->second;
  };
  o.IsTerminal = [](base::Writer&) { return false; };
  o.SaveFileDialog = [](const std::string&) -> base::Result<std::string> {
    return base::Fail("no save dialog in tests");
  };
  o.OpenBrowser = [](const std::string&) -> base::Status {
    return base::Fail("no browser in tests");
  };
  // The change runs after every default is set, so it can replace any collaborator chosen above.
  if (change) change(o);
  auto app = cli::New(std::move(o));
  // ASSERT_TRUE only returns from Rebuild on failure, so app_ keeps its previous app when the new
  // one cannot be built.
  ASSERT_TRUE(app.has_value()) << app.error().text();
  app_ = std::move(*app);
}

base::Status AppFixture::Run(const std::vector<std::string>& args) { return app_->Run(args); }

void AppFixture::Clear() {
  out_.clear();
  err_.clear();
  log_.clear();
  platform_.Clear();
}

}  // namespace tolvane::support
