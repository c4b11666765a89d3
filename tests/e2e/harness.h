#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/log_records.h"
#include "support/temp_dir.h"

namespace tolvane::e2e {

// What one run of the built binary printed and how it ended.
struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;
  // The program's peak resident size in KiB, as the system accounted it when it ended.
  long max_rss_kib = 0;
};

// One log record of standard error: level, message and attributes in order (never the time).
using Record = support::LogRecord;

using support::TempDir;

// Runs the binary with exactly the given environment (PATH is added when missing) and standard
// input, which is empty unless given. A non-zero address_space_limit caps the child's address
// space (RLIMIT_AS) in bytes.
RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::string& stdin_data = "", std::size_t address_space_limit = 0);
// The same with another build of the program.
RunResult RunBinary(const std::string& binary, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& stdin_data,
                    std::size_t address_space_limit);

// Runs the binary with its standard output on the file at stdout_path, opened for writing as it
// is (a device such as /dev/full); RunResult::out stays empty.
RunResult RunWithStdout(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::string& stdout_path);

// Starts the binary with exactly the given environment (PATH is added when missing), its
// standard streams on the given descriptors; the caller waits for it (waitpid).
pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            int in_fd, int out_fd, int err_fd);

// Runs the binary as a shell does with `<&-`, `>&-` or `2>&-`: the standard descriptors named
// in closed are closed when it starts (what it would print there is not collected).
RunResult RunWithClosed(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::vector<int>& closed, const std::string& stdin_data = "");

// Stopping the binary at an exact file call: a library preloaded into it counts its file calls
// on paths below a directory (opens, writes, syncs, closes, renames, removals, directories
// made) and can raise a signal on the thread making one of them.
struct FileCall {
  std::string call;  // "openat", "rename", "write", ...
  std::string path;  // the path named, the new name of a rename, or "fd:N"
};
// The environment env with the library preloaded to count the calls below dir.
std::map<std::string, std::string> FileCallsEnv(std::map<std::string, std::string> env,
                                                const std::string& dir);
// Runs the given build once as Run does, and lists its calls below dir in order.
std::vector<FileCall> CountFileCalls(const std::string& binary,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::string& dir, const std::string& stdin_data = "");
// Runs the given build with sig raised just before (or just after) its n-th call below dir
// (from 1).
RunResult RunStoppedAt(const std::string& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& dir,
                       std::size_t n, bool after, int sig, const std::string& stdin_data = "");

// The build without sanitizers that scripts/test makes beside the tested one and names in
// TOLVANE_PLAIN_BINARY; empty when none is named.
std::string PlainBinary();
// The build that walks over every file call run: the plain one when it is named, since the
// sanitized one takes some 25 times as long to start and a walk starts the program hundreds of
// times; the tested one otherwise.
std::string WalkBinary();

// Where a walk of stops runs: the command, its environment and the directory whose file calls
// count, with what sets that directory up before each run and what looks at what a run left
// there. The places of one walk differ only in their directories, so that their runs can go
// side by side.
struct StopPlace {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string dir;
  std::function<void()> prepare;
  std::function<void()> check;
};

// One stop of a walk: sig raised just before (or just after) the n-th file call (from 1).
struct StopPoint {
  std::size_t n;
  bool after;
  int sig;
};

// How many places a walk runs in at once: one a processor this process may use, at most four.
std::size_t StopPlaceCount();

// The places of a walk, made by place(0), place(1), ... (StopPlaceCount() of them), and the file
// calls binary makes in the first, set up as before each run.
struct Walk {
  std::vector<StopPlace> places;
  std::vector<FileCall> calls;
};
Walk StartWalk(const std::string& binary, const std::function<StopPlace(std::size_t)>& place);

// Runs binary stopped at each of points, each run in the next of places in turn, as many at
// once as there are places, and expects each run to end by its signal; the place's check then
// looks at what the run left. Setting up and checking happen on this thread, one at a time.
// calls (the ones the points count) name the points in failure messages; the first failure
// ends the walk.
void StopAt(const std::string& binary, const std::vector<StopPoint>& points,
            const std::vector<FileCall>& calls, const std::vector<StopPlace>& places);

// A share of a walk by call number: part index of count. A long walk is cut into parts, each
// its own test, so that no one test runs long and ctest can run the parts side by side.
struct WalkPart {
  std::size_t index = 0;
  std::size_t count = 1;
};

// Runs a command stopped before and after each of its file calls in part, SIGINT, SIGTERM and
// SIGHUP in turn through the whole walk, in the places of StartWalk.
//
// The walk runs WalkBinary(). When that is not the tested build, the first part also checks that
// the tested build makes the same calls, one for one, and stops it at a few points, so that its
// sanitizers see what a stop runs.
void StopAtEveryFileCall(const std::function<StopPlace(std::size_t)>& place, WalkPart part = {});

// The built binary running in the background, its standard input empty; both output streams
// are collected as they arrive, so a test can read a line the program prints before it waits.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  // Kills the program if it still runs.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until standard output holds text, or the program ended, or timeout passed; returns
  // standard output as it is then.
  std::string WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // Waits for the program to end; one still running after limit is killed (and so ends with
  // 128 + SIGKILL).
  RunResult Wait(std::chrono::milliseconds limit = std::chrono::minutes(10));
  // Sends sig to the program.
  void Signal(int sig);

 private:
  void Collect(int out_fd, int err_fd);

  pid_t pid_ = -1;
  std::mutex mu_;
  std::condition_variable changed_;
  RunResult result_;
  bool closed_ = false;  // both streams ended
  std::thread reader_;
  bool waited_ = false;
};

// What a user login prints before it waits for the browser, the authorization URL on the next
// line.
inline constexpr const char* kPrompt = "Open this URL and finish authorization:\n";
// The authorization URL a running user login printed, once its line is complete; empty when it
// printed none within 20 seconds.
std::string PrintedUrl(Process& login);

// A test environment: a fresh configuration directory and home, the update check off.
class Env {
 public:
  Env();
  const std::string& config_dir() const { return config_dir_; }
  const std::string& home() const { return home_.path(); }
  std::map<std::string, std::string>& vars() { return vars_; }
  RunResult Run(const std::vector<std::string>& args, const std::string& stdin_data = "") const {
    return e2e::Run(args, vars_, stdin_data);
  }
  // Writes config.json in the configuration directory.
  void WriteConfig(const std::string& json) const;

 private:
  TempDir home_;
  std::string config_dir_;
  std::map<std::string, std::string> vars_;
};

// Parses standard error into records; a line that is not a record fails the test.
std::vector<Record> ParseRecords(const std::string& err);
// The error of the run's final "command failed" record, or "<no command failed>".
std::string LastError(const RunResult& r);

// A profile document with one profile "test" on the given base URL, holding a user token and a
// bot token that never expire, default identity as given.
std::string ProfileConfig(const std::string& base_url,
                          const std::string& default_identity = "user");

}  // namespace tolvane::e2e
