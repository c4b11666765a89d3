#pragma once

namespace tolvane::support {

// In a forked child: SIGINT, SIGTERM and SIGHUP as a shell gives them to a program in the
// foreground (default actions, not blocked), whatever the test runner was given.
void DefaultStopSignals();

}  // namespace tolvane::support
