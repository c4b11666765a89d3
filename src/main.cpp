#include <new>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/log.h"
#include "base/stop_signals.h"
#include "cli/app.h"

int main(int argc, char** argv) {
  using namespace tolvane;
  // Before anything is opened: nothing the program opens may take a closed standard stream's
  // number.
  if (!base::FillClosedStandardDescriptors()) return 1;
  // Before anything is written: an interrupted write leaves no temporary file behind.
  base::InstallStopSignalCleanup();
  base::Logger logger(&base::Stderr());
  // A process may be started with no arguments at all, not even its own name.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  base::Status result;
  try {
    cli::Options options;
    options.Stdout = &base::Stdout();
    options.Stderr = &base::Stderr();
    options.Logger = &logger;
    auto app = cli::New(std::move(options));
    if (!app) {
      result = base::Fail(app.error());
    } else {
      result = (*app)->Run(args);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory ends the command like any other failure: its record, status 1.
    result = base::Fail("out of memory");
  }
  if (result) result = base::CloseStdout();
  if (!result) {
    logger.Error("command failed", {{"error", result.error().text()}});
    return 1;
  }
  return 0;
}
