#include "base/stop_signals.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tolvane::base {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A few files at a time at most: one save or one download, perhaps a save besides.
constexpr int kSlots = 16;

enum SlotState : int {
  kFree,
  kBusy,  // a thread is creating the file; the path and identity are not complete yet
  kHeld,  // the file exists; a stop removes it
};

// Plain fixed storage: the handler reads it without allocating or locking. Only the thread that
// set a slot kBusy writes its fields; the handler reads them only in kHeld.
struct Slot {
  std::atomic<int> state{kFree};
  dev_t dev = 0;
  ino_t ino = 0;
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

Slot slots[kSlots];
// Set by the handler before it looks at any slot: from then on no slot is taken or rewritten,
// so what the handler reads stays as it was.
std::atomic<bool> stopping{false};

// The stop signals held back on this thread while the object lives.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Async-signal-safe throughout.
void RemoveHeldFiles() {
  stopping.store(true);
  for (Slot& slot : slots) {
    int state = slot.state.load();
    // A file being created on another thread (never on this one: it holds the signals back
    // meanwhile) is on the list a moment later. A create that hangs (a dead network file
    // system) is not waited for beyond about two seconds.
    for (int waited = 0; state == kBusy && waited < 2000; ++waited) {
      ::poll(nullptr, 0, 1);
      state = slot.state.load();
    }
    if (state != kHeld) continue;
    // Only while it is still the file created: anything put in its place since stays.
    struct stat st;
    if (::lstat(slot.path, &st) == 0 && st.st_dev == slot.dev && st.st_ino == slot.ino) {
      ::unlink(slot.path);
    }
  }
}

void OnStopSignal(int sig) {
  RemoveHeldFiles();
  // Ends the program as the signal would have: it is blocked while the handler runs, so it
  // arrives, with its default action, as the handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void InstallStopSignalCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // One handler at a time on a thread: a second stop waits until the first has ended it.
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kStopSignals) {
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

int RemoveOnStop::Create(std::string path, const std::function<int(char* path)>& create) {
  Release();
  StopSignalsHeld held;
  int index = -1;
  if (path.size() < PATH_MAX) {
    for (int i = 0; i < kSlots && index < 0; ++i) {
      int expected = kFree;
      if (slots[i].state.compare_exchange_strong(expected, kBusy)) index = i;
    }
  }
  if (index < 0) {
    int fd = create(path.data());
    int err = errno;
    path_ = path.c_str();  // as create left it
    errno = err;
    return fd;
  }
  Slot& slot = slots[index];
  if (stopping.load()) {
    // A handler on another thread is removing the files and ends the program in a moment;
    // nothing new is created meanwhile. This thread holds the stop signals back, so only that
    // handler ends the wait.
    slot.state.store(kFree);
    for (;;) ::pause();
  }
  std::memcpy(slot.path, path.c_str(), path.size() + 1);
  int fd = create(slot.path);
  int err = errno;
  path_ = slot.path;
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    slot.dev = st.st_dev;
    slot.ino = st.st_ino;
    slot.state.store(kHeld);
    slot_ = index;
  } else {
    slot.state.store(kFree);
  }
  errno = err;
  return fd;
}

void RemoveOnStop::Release() {
  if (slot_ < 0) return;
  slots[slot_].state.store(kFree);
  slot_ = -1;
}

}  // namespace tolvane::base
