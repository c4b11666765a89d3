// The `update` group: a check for a newer release on request.

#include "update/update.h"

#include <fmt/format.h>

#include "base/text.h"
#include "cli/app.h"
#include "cli/args.h"
#include "cli/commands/table.h"
#include "cli/update_notice.h"

namespace tolvane::cli {

namespace {

// Accepts only the value option --channel and no boolean options. Any positional word is an error,
// and the error lists every positional word.
base::Status runUpdateCheck(App& app, const Args& args) {
  auto parsed = parseArgs(args, {"--channel"}, {});
  if (!parsed) return base::Fail(parsed.error());
  if (!parsed->positionals.empty()) {
    return base::Fail(base::Errorf("unexpected update check arguments: {}",
                                   base::Join(parsed->positionals, " ")));
  }
  // An empty channel string is passed on as is when --channel is absent; what it means is decided
  // inside checkUpdate.
  auto result = checkUpdate(app, parsed->String("--channel"));
  if (!result) return base::Fail(result.error());
  // A skipped check returns success without writing the cache, so an earlier cached result stays
  // in place.
  if (result->Skipped) {
    (void)app.out().Write(fmt::format("Update check skipped: {}\n", result->SkipReason));
    return {};
  }
  const std::string path = app.updateCachePath();
  // A cache write that fails is only logged as a warning, so the user still sees the result of a
  // check that succeeded.
  if (auto st = update::SaveCache(path, update::CacheFromResult(*result)); !st) {
    app.logger().Warn("save update check cache failed",
                      {{"path", path}, {"error", st.error().text()}});
  }
  if (result->UpdateAvailable) {
    (void)app.out().Write(fmt::format("A new tolvane version is available: {} -> {}\nRun: {}\n",
                                      result->CurrentVersion, result->LatestVersion,
                                      result->InstallCommand));
  } else {
    (void)app.out().Write(fmt::format("tolvane is up to date: {} (channel {})\n",
                                      result->CurrentVersion, result->Channel));
  }
  return {};
}

}  // namespace

// Built once, on the first call, and referenced by address from the top-level command table.
const commandGroup& updateCommands() {
  static const commandGroup group{
      .path = "update",
      .kind = "subcommand",
      .entries = {{.word = "check", .run = runUpdateCheck}},
  };
  return group;
}

}  // namespace tolvane::cli
