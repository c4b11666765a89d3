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

// How many StopsDeferred live, or kEnding once a thread has begun to end the program. A stop is
// carried out by whoever moves it from 0 to kEnding, before it looks at any slot: from then on
// no slot is taken or rewritten, so what it reads stays as it was, and no StopsDeferred begins.
constexpr int kEnding = -1;
std::atomic<int> deferring{0};
// The first stop signal that arrived, which a deferred stop ends the program by.
std::atomic<int> pending_signal{0};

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

// Removes the files and ends the program by sig, as the signal would have: with its default
// action. In the handler the signal is blocked, so it arrives as the handler returns; elsewhere
// it is let through here.
void EndBy(int sig, bool in_handler) {
  RemoveHeldFiles();
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::raise(sig);
  if (!in_handler) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Ends the program by the pending stop unless a StopsDeferred lives (its end does it) or another
// thread is ending it already. True when this thread ended it.
bool EndUnlessDeferred(bool in_handler) {
  int sig = pending_signal.load();
  int idle = 0;
  if (sig == 0 || !deferring.compare_exchange_strong(idle, kEnding)) return false;
  EndBy(sig, in_handler);
  return true;
}

void OnStopSignal(int sig) {
  int none = 0;
  pending_signal.compare_exchange_strong(none, sig);
  // Deferred: this thread goes on where it was. (Interrupted calls restart: SA_RESTART.)
  EndUnlessDeferred(/*in_handler=*/true);
}

// Waits for the end of the program, which another thread is carrying out.
[[noreturn]] void AwaitTheEnd() {
  for (;;) ::pause();
}

}  // namespace

void InstallStopSignalCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  // A deferred stop returns from the handler: the call it interrupted goes on.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // One handler at a time on a thread: a second stop waits until the first has ended it.
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kStopSignals) {
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

StopsDeferred::StopsDeferred() {
  for (;;) {
    int count = deferring.load();
    if (count == kEnding) AwaitTheEnd();
    // A stop that came before is not held back by work that begins after it.
    if (count == 0 && pending_signal.load() != 0) {
      if (EndUnlessDeferred(/*in_handler=*/false)) AwaitTheEnd();
      continue;
    }
    if (deferring.compare_exchange_weak(count, count + 1)) return;
  }
}

StopsDeferred::~StopsDeferred() {
  // The last one carries out a stop that came meanwhile. A handler that ran before the count
  // fell saw it above zero, and had recorded its signal first, so it is seen here.
  if (deferring.fetch_sub(1) == 1 && EndUnlessDeferred(/*in_handler=*/false)) AwaitTheEnd();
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
  if (deferring.load() == kEnding) {
    // Another thread is removing the files and ends the program in a moment; nothing new is
    // created meanwhile.
    slot.state.store(kFree);
    AwaitTheEnd();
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
