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
#include "cli/road.h"
#include "config/config.h"

namespace tolvane::cli {

using OpenBrowserFunc = std::function<base::Status(const std::string& url)>;
using SaveFileDialogFunc = std::function<base::Result<std::string>(const std::string& suggested)>;
using LookupEnvFunc = std::function<std::optional<std::string>(const std::string& name)>;
using NowFunc = std::function<base::Time()>;
using IsTerminalFunc = std::function<bool(base::Writer&)>;

// Where contract download-file writes: standard output or a file opened for it.
struct downloadDestination;

// The read-only tree of built-in skills.
struct SkillsTree {
  const EmbeddedFile* files = nullptr;
  std::size_t count = 0;
};

// The parameters of New; every field is optional and absent ones take their defaults.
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

// The application object: every side effect of the program is a collaborator here.
class App {
 public:
  using Args = std::vector<std::string>;

  // Runs one command line (the arguments after the program name).
  base::Status Run(const std::vector<std::string>& args);

  void printUsage();
  void printVersion();
  std::string updateCachePath() const;

  base::Writer& stdout_() const { return *stdout_ptr_; }
  base::Writer& stderr_() const { return *stderr_ptr_; }
  base::Logger& logger() const { return *logger_; }
  const config::Store& store() const { return *store_; }
  const config::SecretsStore& secrets() const { return *secrets_; }
  base::http::Client& httpClient() const { return *http_client_; }

  // The request road of the API commands.
  base::Result<openPlatformTarget> openPlatformClientAndContextForOptions(
      const commandOptions& options, const std::string& path, openplatform::IdentityPolicy policy);
  base::Result<openPlatformTarget> openPlatformClientAndContext(
      const std::string& profile, const std::string& identity, const std::string& path,
      openplatform::IdentityPolicy policy);
  base::Status renderOpenPlatformResponse(const commandOptions& options,
                                          const openplatform::Response& response);
  // Runs one leaf command: parse, count, own checks, output format, context, call, render.
  base::Status runLeaf(const std::vector<std::string>& args, const leafSpec& spec,
                       const leafPrepare& prepare, const leafCall& call);

 private:
  friend base::Result<std::unique_ptr<App>> New(Options options);
  App() = default;

  base::Status runContract(const Args& args);
  base::Status runContractSearch(const Args& args);
  base::Status runContractGet(const Args& args);
  base::Status runContractSyncUserGroups(const Args& args);
  base::Status runContractText(const Args& args);
  base::Status runContractCreate(const Args& args);
  base::Status runContractSubmit(const Args& args);
  base::Status runContractResubmit(const Args& args);
  base::Status runContractPatch(const Args& args);
  base::Status runContractDelete(const Args& args);
  base::Status runContractPrintFile(const Args& args);
  base::Status runContractShare(const Args& args);
  base::Status runContractCooperation(const Args& args);
  base::Status runContractCooperationLink(const Args& args);
  base::Status runContractCooperationRecord(const Args& args);
  base::Status runContractApproval(const Args& args);
  base::Status runContractApprovalStart(const Args& args);
  base::Status runContractApprovalGet(const Args& args);
  base::Status runContractCategory(const Args& args);
  base::Status runContractTemplate(const Args& args);
  base::Status runContractEnum(const Args& args);
  base::Status runContractUploadFile(const Args& args);
  base::Status runContractDownloadFile(const Args& args);
  base::Result<downloadDestination> contractDownloadWriter(const std::string& file_id,
                                                           const std::string& output_file, bool raw,
                                                           bool force);

  base::Writer* stdout_ptr_ = nullptr;
  base::Writer* stderr_ptr_ = nullptr;
  std::unique_ptr<base::Logger> owned_logger_;
  base::Logger* logger_ = nullptr;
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

  friend class AppTestAccess;
};

// Builds the application object, filling the defaults. Fails only when a store has to be
// defaulted and the configuration directory cannot be resolved.
base::Result<std::unique_ptr<App>> New(Options options);

// True only for an open file of the process that is a terminal.
bool defaultIsTerminal(base::Writer& w);

// The text put in place of an --app-secret value in the "run command" record.
inline constexpr const char* kSecretMask = "[REDACTED]";
// The arguments as logged by "run command": every spelling of the secret option masked.
std::string maskedArgs(const std::vector<std::string>& args);

}  // namespace tolvane::cli
