/*
 * Decides whether to check for a newer release before a command and prints the notice.
 * maybePrintUpdateNotice asks shouldAutoCheckUpdate, then consults the cache file, and a fresh
 * record stops it there. Otherwise it checks the registry through checkUpdateWithLogger, saves the
 * outcome, a failure included, and writes the notice when a newer version exists.
 * currentUpdateVersion supplies the version, and that version with its inferred channel keys the
 * cache.
 */
#include "cli/update_notice.h"

#include <fmt/format.h>

#include "base/text.h"
#include "build/info.h"
#include "cli/app.h"
#include "cli/help.h"
#include "update/registry.h"

namespace tolvane::cli {

std::string currentUpdateVersion(const App& app) {
  std::string_view configured = base::TrimSpace(app.update_version());
  if (!configured.empty()) return std::string(configured);
  return build::Current().Version;
}

base::Result<update::Result> checkUpdateWithLogger(const App& app, const std::string& channel,
                                                   base::Logger* logger, base::Duration timeout) {
  // Now receives the App's clock function itself rather than a time read here.
  update::Options options{
      .Timeout = timeout,
      .HTTPClient = &app.http_client(),
      .Logger = logger,
      .URL = app.update_url(),
      .PackageName = std::string(update::kPackageName),
      .CurrentVersion = currentUpdateVersion(app),
      .Channel = channel,
      .Now = app.now(),
  };
  return update::Check(options);
}

base::Result<update::Result> checkUpdate(const App& app, const std::string& channel) {
  return checkUpdateWithLogger(app, channel, &app.logger());
}

bool truthy(std::string_view value) {
  std::string v = base::AsciiLower(base::TrimSpace(value));
  // Any other value, including empty, "off" or "2", counts as false.
  return v == "1" || v == "y" || v == "on" || v == "yes" || v == "true";
}

bool shouldAutoCheckUpdate(const App& app, const std::vector<std::string>& args) {
  // Help and version answer at once and `update` checks by itself.
  if (args.empty() || isHelpRequest(args) || isVersionWord(args[0]) || args[0] == "update") {
    return false;
  }
  // Only a set variable with a truthy value turns the check off; set to "0" the check still runs.
  if (auto off = app.lookup_env()("TOLVANE_NO_UPDATE_CHECK"); off && truthy(*off)) return false;
  // Only when the error stream, where the notice goes, is a terminal.
  return app.is_terminal()(app.err());
}

void maybePrintUpdateNotice(const App& app, const std::vector<std::string>& args) {
  if (!shouldAutoCheckUpdate(app, args)) return;
  base::Logger& log = app.logger();
  const std::string version = currentUpdateVersion(app);
  const std::string channel = update::InferChannel(version);
  const std::string path = app.updateCachePath();

  auto cache = update::LoadCache(path);
  // An unreadable cache is only logged, and the check goes ahead as if there were none.
  if (!cache) {
    log.Warn("load update check cache failed", {{"path", path}, {"error", cache.error().text()}});
  } else if (cache->second && update::CacheFresh(cache->first, app.now()(), app.update_interval(),
                                                 version, channel)) {
    // A fresh record only holds new checks off; it never prints a notice again.
    return;
  }

  // No logger: the checker's own records would interrupt every command.
  auto result = checkUpdateWithLogger(app, "", nullptr, kUpdateNoticeTimeout);
  if (!result) {
    log.Debug("automatic update check failed", {{"error", result.error().text()}});
    // A failure is remembered too, so an unreachable registry is not asked again before the
    // interval has passed.
    update::Cache failure{.CheckedAt = app.now()(), .Channel = channel, .CurrentVersion = version};
    if (auto st = update::SaveCache(path, failure); !st) {
      log.Warn("save update check failure cache failed",
               {{"path", path}, {"error", st.error().text()}});
    }
    return;
  }
  // A skipped check writes no cache, so the next command asks again.
  if (result->Skipped) return;
  if (auto st = update::SaveCache(path, update::CacheFromResult(*result)); !st) {
    log.Warn("save update check cache failed", {{"path", path}, {"error", st.error().text()}});
  }
  // The cache is saved before the notice, so a shown notice is not shown again until the interval
  // has passed.
  if (!result->UpdateAvailable) return;
  (void)app.err().Write(fmt::format("\nA new tolvane version is available: {} -> {}\nRun: {}\n\n",
                                    result->CurrentVersion, result->LatestVersion,
                                    result->InstallCommand));
}

}  // namespace tolvane::cli
