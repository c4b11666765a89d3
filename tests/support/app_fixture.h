#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/log.h"
#include "cli/app.h"
#include "config/config.h"
#include "fakes/fake_platform.h"
#include "support/log_records.h"
#include "support/temp_dir.h"

namespace tolvane::support {

// The application object in-process, as the entry builds it but with every side effect kept
// here: a temporary configuration directory holding the profile "test" (written through the
// store) on a fake open platform, with a user token "user-token" and a bot token "bot-token"
// that never expire; string writers for both streams and for the log records; an environment
// of its own. Commands run on the real HTTP client against the fake on 127.0.0.1.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // The profile SetUp writes; tests may change and save it again.
  config::Profile TestProfile(const std::string& default_identity = "user") const;
  // Saves the profile (and makes it current when there is none).
  void SaveProfile(const config::Profile& profile);
  // Builds the application anew with the collaborators below and these changes.
  void Rebuild(const std::function<void(cli::Options&)>& change = nullptr);

  // Runs one command line; the streams and records collect what it wrote.
  base::Status Run(const std::vector<std::string>& args);
  std::vector<LogRecord> Records() const { return ParseLogRecords(log_.str()); }
  // Clears the streams, the records and the fake's recorded requests.
  void Clear();

  TempDir dir_;
  fakes::FakePlatform platform_;
  std::shared_ptr<config::Store> store_;
  std::shared_ptr<config::SecretsStore> secrets_;
  base::StringWriter out_;
  base::StringWriter err_;
  base::StringWriter log_;
  base::Logger logger_{&log_};
  std::map<std::string, std::string> env_;
  std::unique_ptr<cli::App> app_;
};

}  // namespace tolvane::support
