#include "cli/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/env.h"
#include "base/files.h"
#include "base/secret.h"
#include "base/text.h"
#include "base/url.h"
#include "build/info.h"
#include "cli/commands/table.h"
#include "cli/help.h"
#include "cli/login/bot.h"
#include "cli/login/user.h"
#include "cli/save_dialog.h"
#include "cli/update_notice.h"
#include "oauth/callback.h"

namespace tolvane::cli {

namespace {

// The one refusal of the generic API call command; returned unchanged, never wrapped.
const base::Error& apiRefusal() {
  static const base::Error kRefusal("api call 暂未开放使用，请使用已开放的结构化命令");
  return kRefusal;
}

// Whether arg names the secret option in any spelling: leading dashes and any letter case.
// Returns the position just past the name, or npos.
std::size_t secretOptionEnd(const std::string& arg) {
  std::size_t i = 0;
  while (i < arg.size() && arg[i] == '-') ++i;
  if (i == 0) return std::string::npos;
  static constexpr std::string_view kName = "app-secret";
  if (arg.size() - i < kName.size()) return std::string::npos;
  if (base::AsciiLower(std::string_view(arg).substr(i, kName.size())) != kName) {
    return std::string::npos;
  }
  return i + kName.size();
}

// Walks the arguments and hands each value of the secret option to on_secret, every other
// argument to on_plain: an argument that names the option alone takes the next argument as its
// value; one with "=" keeps its name.
template <typename Plain, typename Secret>
void walkSecretArgs(const std::vector<std::string>& args, Plain on_plain, Secret on_secret) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::size_t end = secretOptionEnd(arg);
    if (end != std::string::npos && end == arg.size()) {
      on_plain(arg);
      if (i + 1 < args.size()) on_secret(args[++i], "");
      continue;
    }
    if (end != std::string::npos && arg[end] == '=') {
      on_secret(arg.substr(end + 1), arg.substr(0, end + 1));
      continue;
    }
    on_plain(arg);
  }
}

}  // namespace

bool isVersionWord(const std::string& word) {
  return word == "-v" || word == "version" || word == "-version" || word == "--version";
}

std::string maskedArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  // A URL typed with a password is shown as every other record shows it.
  walkSecretArgs(
      args, [&](const std::string& arg) { out.push_back(base::RedactedURL(arg)); },
      [&](const std::string&, const std::string& name) {
        out.push_back(name + std::string(base::kRedacted));
      });
  return base::Join(out, " ");
}

std::vector<std::string> secretValues(const std::vector<std::string>& args) {
  std::vector<std::string> secrets;
  walkSecretArgs(
      args, [](const std::string&) {},
      [&](const std::string& value, const std::string&) {
        if (!value.empty()) secrets.push_back(value);
      });
  return secrets;
}

bool defaultIsTerminal(base::Writer& w) {
  auto* fd_writer = dynamic_cast<base::FdWriter*>(&w);
  if (fd_writer == nullptr) return false;
  struct stat st;
  if (::fstat(fd_writer->fd(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // /dev/null is a character device too; only a real terminal counts.
  return ::isatty(fd_writer->fd()) == 1;
}

base::Result<std::unique_ptr<App>> New(Options o) {
  std::unique_ptr<App> app(new App());
  if (!o.Store) {
    auto dir = config::DefaultDir();
    if (!dir) return base::Fail(dir.error());
    o.Store = std::make_shared<config::Store>(*dir);
  }
  if (!o.Secrets) {
    auto dir = config::DefaultDir();
    if (!dir) return base::Fail(dir.error());
    o.Secrets = std::make_shared<config::SecretsStore>(*dir);
  }
  app->stdout_ =
      std::make_unique<base::CheckedWriter>(o.Stdout != nullptr ? *o.Stdout : base::Stdout());
  app->stderr_ = o.Stderr != nullptr ? o.Stderr : &base::Stderr();
  if (o.Logger != nullptr) {
    app->logger_ = o.Logger;
  } else {
    app->owned_logger_ = std::make_unique<base::Logger>(app->stderr_);
    app->logger_ = app->owned_logger_.get();
  }
  app->flag_err_ = std::make_unique<base::MaskingWriter>(app->stderr_, &app->logger_->secrets());
  app->store_ = std::move(o.Store);
  app->secrets_ = std::move(o.Secrets);
  // A save that goes on without its lock (a file system without locks) says so in the run's log.
  app->store_->set_logger(app->logger_);
  app->secrets_->set_logger(app->logger_);
  app->http_client_ = o.HTTPClient != nullptr ? o.HTTPClient : &base::http::DefaultClient();
  app->open_browser_ =
      o.OpenBrowser ? std::move(o.OpenBrowser) : OpenBrowserFunc(oauth::OpenBrowser);
  app->save_file_dialog_ =
      o.SaveFileDialog ? std::move(o.SaveFileDialog) : SaveFileDialogFunc(defaultSaveFileDialog);
  app->lookup_env_ = o.LookupEnv ? std::move(o.LookupEnv) : LookupEnvFunc(base::LookupEnv);
  app->skills_fs_ = o.SkillsFS ? *o.SkillsFS : SkillsTree{kEmbeddedSkills, kEmbeddedSkillsCount};
  app->update_url_ = std::move(o.UpdateURL);
  app->update_version_ = std::move(o.UpdateVersion);
  app->update_interval_ = o.UpdateInterval == base::Duration::zero()
                              ? base::Duration(std::chrono::minutes(30))
                              : o.UpdateInterval;
  app->now_ = o.Now ? std::move(o.Now) : NowFunc(base::Time::Now);
  app->is_terminal_ = o.IsTerminal ? std::move(o.IsTerminal) : IsTerminalFunc(defaultIsTerminal);
  app->user_provider_ = std::make_unique<userAuthProvider>(
      app->http_client_, app->logger_, app->open_browser_, app->stdout_.get(),
      callbackStarter(startDefaultCallbackServer));
  app->bot_provider_ = std::make_unique<botAuthProvider>(app->http_client_, app->logger_,
                                                         app->secrets_.get(), app->lookup_env_);
  return app;
}

base::Status App::Run(const std::vector<std::string>& args) {
  // A secret typed in the wrong place comes back quoted in an error ("unknown flag ..."), a
  // server may echo it: as one of the run's secrets it is masked in every record, the record of
  // the final error included. One that could not be sent as given is refused before it is
  // learnt.
  const std::vector<std::string> secrets = secretValues(args);
  for (const std::string& secret : secrets) {
    if (auto st = checkAppSecret("--app-secret", secret); !st) return st;
  }
  for (const std::string& secret : secrets) logger_->AddSecret(secret);
  auto st = run(args);
  // Output a command wrote without looking at the result (the version line, a status, a
  // listing) counts too: output that did not arrive fails the command.
  if (st) st = stdout_->status();
  return st;
}

base::Status App::run(const std::vector<std::string>& args) {
  if (args.empty()) {
    printUsage();
    return {};
  }
  if (args[0] == "api") return base::Fail(apiRefusal());
  if (isHelpRequest(args)) {
    auto topic = resolveHelpTopic(args);
    if (!topic) return base::Fail(topic.error());
    return renderHelp(*stdout_, *topic);
  }
  if (isVersionWord(args[0])) {
    printVersion();
    return {};
  }
  logger_->Info("run command", {{"args", maskedArgs(args)}});
  maybePrintUpdateNotice(*this, args);

  const commandEntry* entry = findEntry(commandTable(), args[0]);
  if (entry == nullptr) return base::Fail(base::Errorf("unknown command {}", base::Quote(args[0])));
  return runEntry(*this, *entry, Args(args.begin() + 1, args.end()));
}

void App::printUsage() {
  if (auto topic = lookupHelpTopic("tolvane")) (void)renderHelp(*stdout_, *topic);
}

void App::printVersion() { (void)stdout_->Write(build::Current().String() + "\n"); }

std::string App::updateCachePath() const {
  return base::JoinPath(base::DirName(store_->Path()), "update-check.json");
}

}  // namespace tolvane::cli
