#include "base/stop_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "support/child_signals.h"
#include "support/temp_dir.h"

namespace tolvane::base {
namespace {

using support::TempDir;

using support::DirEntries;

// Runs body in a child process with the stop signals handled, as main sets them up, and
// returns the child's wait status. With ignored_hup the child starts as under nohup.
int InChild(const std::function<void()>& body, bool ignored_hup = false) {
  pid_t pid = ::fork();
  if (pid == 0) {
    support::DefaultStopSignals();
    if (ignored_hup) ::signal(SIGHUP, SIG_IGN);
    InstallStopSignalCleanup();
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

int CreateNew(char* path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

TEST(StopSignalsTest, AStopRemovesWhatIsBeingWrittenAndEndsByThatSignal) {
  enum class From {
    kWritingThread,
    kOtherThread,
    kWhileAnotherThreadCreates,
    kTheCreateItself,  // the thread that creates the download, the moment the file exists
  };
  struct Case {
    int sig;
    From from;
  };
  const std::vector<Case> cases = {
      {SIGINT, From::kWritingThread},   {SIGTERM, From::kOtherThread},
      {SIGHUP, From::kOtherThread},     {SIGTERM, From::kWhileAnotherThreadCreates},
      {SIGINT, From::kTheCreateItself},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << ::strsignal(c.sig) << " " << static_cast<int>(c.from));
    TempDir dir;
    const std::string target = dir.WriteFile("config.json", "old");
    int status = InChild([&] {
      // An earlier file that was finished stays.
      RemoveOnStop finished;
      int fd = finished.Create(dir.Join("finished.pdf"), CreateNew);
      if (fd < 0) ::_exit(2);
      ::close(fd);
      finished.Release();
      // A replacement not yet renamed over its target, and a new file not yet complete.
      auto replacement = AtomicFile::Create(target);
      if (!replacement || !(*replacement)->Write("new")) ::_exit(3);
      // A file whose name another program took meanwhile: the new file there is not ours.
      RemoveOnStop taken;
      fd = taken.Create(dir.Join("taken.pdf"), CreateNew);
      if (fd < 0 || ::unlink(dir.Join("taken.pdf").c_str()) != 0) ::_exit(7);
      if (int other = CreateNew(dir.Join("taken.pdf").data()); other >= 0) ::close(other);
      RemoveOnStop download;
      fd = download.Create(dir.Join("download.pdf"), [&](char* path) {
        int created = CreateNew(path);
        // The stop lands the moment the file exists, before it can be on the list.
        if (c.from == From::kTheCreateItself) ::raise(c.sig);
        return created;
      });
      if (fd < 0) ::_exit(4);

      switch (c.from) {
        case From::kWritingThread:
          ::raise(c.sig);
          break;
        case From::kOtherThread:
          // raise stops the thread that calls it: the handler runs there.
          std::thread([&] { ::raise(c.sig); }).join();
          break;
        case From::kWhileAnotherThreadCreates: {
          std::atomic<int> saves = 0;
          std::thread saver([&] {
            for (;;) {
              auto f = AtomicFile::Create(target);
              if (!f) ::_exit(5);
              ++saves;
            }
          });
          while (saves < 100) std::this_thread::yield();
          ::raise(c.sig);
          saver.join();
          break;
        }
        case From::kTheCreateItself:
          break;
      }
      ::_exit(6);  // not reached
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "wait status " << status;
    EXPECT_EQ(DirEntries(dir.path()),
              (std::vector<std::string>{"config.json", "finished.pdf", "taken.pdf"}));
    EXPECT_EQ(support::ReadFileText(target), "old");
  }
}

TEST(StopSignalsTest, ASignalIgnoredAtTheStartStaysIgnored) {
  TempDir dir;
  const std::string target = dir.WriteFile("config.json", "old");
  int status = InChild(
      [&] {
        auto replacement = AtomicFile::Create(target);
        if (!replacement) ::_exit(2);
        ::raise(SIGHUP);
        // The program goes on, its replacement still there.
        if (DirEntries(dir.path()).size() != 2) ::_exit(3);
      },
      /*ignored_hup=*/true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// Work that must not be cut in two is waited for: a stop that arrives meanwhile, on any thread,
// ends the program when the last such piece of work is done, with the files being written
// removed then.
TEST(StopSignalsTest, DeferredStopsEndTheProgramWhenTheWorkIsDone) {
  enum class Stop { kSameThread, kOtherThread, kInNestedWork, kWhileOtherThreadWorks };
  struct Case {
    const char* name;
    int sig;
    Stop stop;
    std::vector<std::string> left;  // what the directory holds at the end
  };
  const std::vector<Case> cases = {
      {"same thread", SIGINT, Stop::kSameThread, {"config.json", "done"}},
      {"other thread", SIGTERM, Stop::kOtherThread, {"config.json", "done"}},
      {"nested", SIGHUP, Stop::kInNestedWork, {"config.json", "done", "inner"}},
      {"two threads",
       SIGINT,
       Stop::kWhileOtherThreadWorks,
       {"config.json", "done", "later", "other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.WriteFile("config.json", "old");
    auto touch = [&](const char* name) { ::close(CreateNew(dir.Join(name).data())); };
    int status = InChild([&] {
      // A replacement being written when the stop is carried out is removed then.
      auto replacement = AtomicFile::Create(target);
      if (!replacement) ::_exit(2);
      std::atomic<bool> other_started = false, other_may_end = false;
      std::thread other;
      if (c.stop == Stop::kWhileOtherThreadWorks) {
        other = std::thread([&] {
          StopsDeferred deferred;
          other_started = true;
          while (!other_may_end) std::this_thread::yield();
          // Outlives the main thread's work: the program ends only after this.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          touch("other");
        });
        while (!other_started) std::this_thread::yield();
      }
      {
        StopsDeferred deferred;
        switch (c.stop) {
          case Stop::kSameThread:
          case Stop::kWhileOtherThreadWorks:
            ::raise(c.sig);
            break;
          case Stop::kOtherThread:
            std::thread([&] { ::raise(c.sig); }).join();
            break;
          case Stop::kInNestedWork: {
            StopsDeferred inner;
            ::raise(c.sig);
            touch("inner");
            break;
          }
        }
        // The stop came; the work goes on to its end.
        touch("done");
        other_may_end = true;
      }
      // Only another thread's work still going on holds the end back.
      touch("later");
      if (other.joinable()) other.join();
      ::_exit(6);  // not reached
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "wait status " << status;
    EXPECT_EQ(DirEntries(dir.path()), c.left);
    EXPECT_EQ(support::ReadFileText(target), "old");
  }
}

}  // namespace
}  // namespace tolvane::base
