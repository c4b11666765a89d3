/*
 * Sets SIGINT, SIGTERM and SIGHUP to their default actions first, then unblocks all three, so a
 * pending one takes the default action.
 */
#include "support/child_signals.h"

#include <signal.h>

#include <initializer_list>

namespace tolvane::support {

void DefaultStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ::signal(sig, SIG_DFL);
    sigaddset(&stops, sig);
  }
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace tolvane::support
