#pragma once

// Update checks from the command line: the version and options they use, and the automatic
// notice that App::Run gives before a command.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "update/update.h"

namespace tolvane::cli {

class App;

// How long the automatic notice waits for the registry.
inline constexpr base::Duration kUpdateNoticeTimeout = std::chrono::milliseconds(1500);

// The configured update version trimmed when it is not blank, else the build's version.
std::string currentUpdateVersion(const App& app);
// One check against the application's registry, HTTP client and clock. An empty channel lets
// the checker infer it; a null logger keeps the checker quiet; a zero timeout waits as long as
// the transfer takes.
base::Result<update::Result> checkUpdateWithLogger(const App& app, const std::string& channel,
                                                   base::Logger* logger,
                                                   base::Duration timeout = base::Duration(0));
// The same with the application's logger and no time limit.
base::Result<update::Result> checkUpdate(const App& app, const std::string& channel);

// "1", "y", "on", "yes" or "true", trimmed, in any case.
bool truthy(std::string_view value);
// Whether the automatic check may run for this command line.
bool shouldAutoCheckUpdate(const App& app, const std::vector<std::string>& args);
// On an interactive terminal and at most once per update interval: asks the registry (within
// kUpdateNoticeTimeout) and writes a notice to the error stream when a newer version exists.
// Never fails the command; every problem ends in a log record at most.
void maybePrintUpdateNotice(const App& app, const std::vector<std::string>& args);

}  // namespace tolvane::cli
