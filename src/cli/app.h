#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/io.h"
#include "base/log.h"
#include "base/time.h"
#include "cli/embedded_skills.h"
#include "cli/login/provider.h"
#include "config/config.h"

namespace tolvane::cli {

using OpenBrowserFunc = std::function<base::Status(const std::string& url)>;
using SaveFileDialogFunc = std::function<base::Result<std::string>(const std::string& suggested)>;
using LookupEnvFunc = std::function<std::optional<std::string>(const std::string& name)>;
using NowFunc = std::function<base::Time()>;
using IsTerminalFunc = std::function<bool(base::Writer&)>;

// The read-only tree of built-in skills.
struct SkillsTree {
  const EmbeddedFile* files = nullptr;
  std::size_t count = 0;
};

// The parameters of New; every field is optional and absent ones take their defaults. The login
// providers are not among them: New always builds them from these.
struct Options {
  base::Writer* Stdout = nullptr;
  base::Writer* Stderr = nullptr;
  base::Logger* Logger = nullptr;
  std::shared_ptr<config::Store> Store;
  std::shared_ptr<config::SecretsStore> Secrets;
  base::http::Client* HTTPClient = nullptr;
  OpenBrowserFunc OpenBrowser;
  SaveFileDialogFunc SaveFileDialog;
  LookupEnvFunc LookupEnv;
  std::optional<SkillsTree> SkillsFS;
  std::string UpdateURL;
  std::string UpdateVersion;
  base::Duration UpdateInterval{0};
  NowFunc Now;
  IsTerminalFunc IsTerminal;
};

// The application object: every side effect of the program is a collaborator here. Commands
// are free functions that take it (see cli/commands/table.h); none is a member.
class App {
 public:
  // Runs one command line (the arguments after the program name).
  base::Status Run(const std::vector<std::string>& args);

  void printUsage();
  void printVersion();
  std::string updateCachePath() const;

  base::Writer& out() const { return *stdout_; }
  base::Writer& err() const { return *stderr_; }
  // The error stream with the run's secrets masked, for the flag parsers' own messages: a secret
  // option's value taken as another option's value comes back quoted in them.
  base::Writer& flag_err() const { return *flag_err_; }
  base::Logger& logger() const { return *logger_; }
  const config::Store& store() const { return *store_; }
  const config::SecretsStore& secrets() const { return *secrets_; }
  base::http::Client& http_client() const { return *http_client_; }
  const OpenBrowserFunc& open_browser() const { return open_browser_; }
  const SaveFileDialogFunc& save_file_dialog() const { return save_file_dialog_; }
  const LookupEnvFunc& lookup_env() const { return lookup_env_; }
  const SkillsTree& skills_fs() const { return skills_fs_; }
  const std::string& update_url() const { return update_url_; }
  const std::string& update_version() const { return update_version_; }
  base::Duration update_interval() const { return update_interval_; }
  const NowFunc& now() const { return now_; }
  const IsTerminalFunc& is_terminal() const { return is_terminal_; }
  // The login providers of the two identities, built by New from the collaborators above.
  authProvider& user_provider() const { return *user_provider_; }
  authProvider& bot_provider() const { return *bot_provider_; }

 private:
  friend base::Result<std::unique_ptr<App>> New(Options options);
  App() = default;
  base::Status run(const std::vector<std::string>& args);

  // The given standard output, its first failure kept for the end of the run.
  std::unique_ptr<base::CheckedWriter> stdout_;
  base::Writer* stderr_ = nullptr;
  std::unique_ptr<base::Logger> owned_logger_;
  base::Logger* logger_ = nullptr;
  std::unique_ptr<base::MaskingWriter> flag_err_;
  std::shared_ptr<config::Store> store_;
  std::shared_ptr<config::SecretsStore> secrets_;
  base::http::Client* http_client_ = nullptr;
  OpenBrowserFunc open_browser_;
  SaveFileDialogFunc save_file_dialog_;
  LookupEnvFunc lookup_env_;
  SkillsTree skills_fs_;
  std::string update_url_;
  std::string update_version_;
  base::Duration update_interval_{0};
  NowFunc now_;
  IsTerminalFunc is_terminal_;
  std::unique_ptr<authProvider> user_provider_;
  std::unique_ptr<authProvider> bot_provider_;
};

// Builds the application object, filling the defaults. Fails only when a store has to be
// defaulted and the configuration directory cannot be resolved.
base::Result<std::unique_ptr<App>> New(Options options);

// "-v", "version", "-version" or "--version": a first word that asks for the version line.
bool isVersionWord(const std::string& word);

// True only for an open file of the process that is a terminal.
bool defaultIsTerminal(base::Writer& w);

// The arguments as logged by "run command": the value of every spelling of the secret option
// (any number of dashes, any case, after "=" or as the next argument) replaced by the mask, and
// every other argument with the user information of a URL in it hidden (base::RedactedURL).
std::string maskedArgs(const std::vector<std::string>& args);
// The values given to any spelling of the secret option: the whole run writes them as the mask,
// whatever record or error text would carry them.
std::vector<std::string> secretValues(const std::vector<std::string>& args);

}  // namespace tolvane::cli
