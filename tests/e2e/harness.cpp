/*
 * Runs the program under test as a child process for end-to-end tests, with a fixed environment,
 * chosen standard streams, and an optional address-space cap. Spawn builds argv and envp and
 * starts the child. RunCollecting feeds standard input and drains both outputs through poll on
 * pipes, then Reap collects the exit code and peak size. The file-call walk preloads a counting
 * library (FileCallsEnv), lists a run's calls (CountFileCalls), then StopAt runs one stopped run
 * per point across several places at once, expecting each to die by its signal. Process runs the
 * program in the background: a reader thread fills result_ under mu_ and wakes changed_, and Wait
 * reaps the child before joining that thread.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child_signals.h"

namespace tolvane::e2e {

// Forwards to RunBinary with the build named by TOLVANE_BINARY.
RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::string& stdin_data, std::size_t address_space_limit) {
  return RunBinary(TOLVANE_BINARY, args, env, stdin_data, address_space_limit);
}

namespace {

// Starts binary with args and exactly env (PATH added when missing), its standard streams on
// the given descriptors.
pid_t Spawn(const std::string& binary, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int in_fd, int out_fd, int err_fd,
            std::size_t address_space_limit, const std::vector<int>& closed = {}) {
  // The "k=v" strings follow std::map key order, and envp points into them, so they must outlive
  // the spawn or exec below, which they do in this scope.
  std::vector<std::string> env_strings;
  bool has_path = false;
  for (const auto& [k, v] : env) {
    env_strings.push_back(k + "=" + v);
    if (k == "PATH") has_path = true;
  }
  // The given map replaces the test's whole environment, so without this fallback the child would
  // have no PATH at all.
  if (!has_path) env_strings.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv[0] doubles as the path to run: neither posix_spawn nor execve searches PATH, so binary
  // must be a path to the file.
  std::vector<std::string> argv_strings{binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Zero means no cap, so posix_spawn suffices; a cap needs setrlimit inside the child before
  // exec, which only the fork branch can do.
  if (address_space_limit == 0) {
    // posix_spawn does not copy the test's address space as fork does: under the sanitizers
    // that space is large, and copying it (then faulting each page back) would cost more than
    // running the program.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    // File actions run in the order added, so a descriptor in closed is closed after the dup2s:
    // closed = {1} leaves standard output closed although out_fd was put there.
    for (int fd : closed) ::posix_spawn_file_actions_addclose(&actions, fd);
    // The stop signals as support::DefaultStopSignals leaves them in a forked child.
    sigset_t stops, mask;
    ::sigemptyset(&stops);
    // These three get the default action in the child; the mask below is the caller's current mask
    // with exactly these three unblocked, so a stop signal always reaches the program.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&stops, sig);
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigdelset(&mask, sig);
    ::posix_spawnattr_setsigdefault(&attr, &stops);
    ::posix_spawnattr_setsigmask(&attr, &mask);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, hence strerror(err).
    int err = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (err != 0) throw std::runtime_error("spawn " + binary + ": " + std::strerror(err));
    return pid;
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The same signal setup the posix_spawn branch builds by hand.
    support::DefaultStopSignals();
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    for (int fd : closed) ::close(fd);
    if (address_space_limit > 0) {
      rlimit limit{address_space_limit, address_space_limit};
      // _exit rather than exit, so the child copy of the test process runs no atexit handlers and
      // flushes no copied stdio buffers; 126 and 127 mark a failed cap and a failed exec.
      if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int ExitCode(int status) {
  // Follows the shell's convention: exit n gives n, death by signal s gives 128 + s, so SIGTERM
  // (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for pid to end, killing it once limit has passed (with no limit, waits as long as it
// takes); fills the exit code and peak size.
void Reap(pid_t pid, std::optional<std::chrono::milliseconds> limit, RunResult& result) {
  // With no limit the deadline is now, but it is never reached, since wait4 then blocks.
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::hours(0));
  int status = 0;
  rusage usage{};
  bool killed = false;
  // Most programs waited for are ending already: look again soon, then less often.
  std::chrono::microseconds pause(100);
  while (true) {
    // Blocks once SIGKILL was sent or there is no limit; otherwise polls with WNOHANG. wait4 also
    // returns the child's resource usage.
    pid_t got = ::wait4(pid, &status, killed || !limit ? 0 : WNOHANG, &usage);
    if (got == pid) break;
    // On an error other than EINTR (such as no such child), result keeps its earlier exit code.
    if (got < 0 && errno != EINTR) return;
    if (got == 0 && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (got == 0 && !killed) {
      std::this_thread::sleep_for(pause);
      // The pause doubles from 100 µs: 100, 200, 400, 800, 1600, 3200, then stays at 5000.
      pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
  }
  result.exit_code = ExitCode(status);
  // ru_maxrss is in KiB on Linux.
  result.max_rss_kib = usage.ru_maxrss;
}

// Runs binary to its end; its standard output goes to out_fd when that is given (>= 0), else it
// is collected.
RunResult RunCollecting(const std::string& binary, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::string& stdin_data, std::size_t address_space_limit, int out_fd,
                        const std::vector<int>& closed = {}) {
  // O_CLOEXEC keeps the child from inheriting the other pipe ends (dup2 clears it on 0, 1 and 2);
  // a stray copy of a write end would keep its reader from ever seeing end of file.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // When out_fd is given, out_pipe's write end is closed right below unused, so its read end gives
  // end of file at once and result.out stays empty.
  pid_t pid = Spawn(binary, args, env, in_pipe[0], out_fd >= 0 ? out_fd : out_pipe[1], err_pipe[1],
                    address_space_limit, closed);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With no input, the write end closes at once so the child's first read sees end of file.
  if (stdin_data.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  ::signal(SIGPIPE, SIG_IGN);
  // Input is written only as the pipe accepts it, interleaved with reading, so neither side blocks
  // on a full pipe while the other waits.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // Sixty seconds with no ready stream, or a poll error, ends collecting; Reap below then still
    // waits without limit.
    if (::poll(fds, n, 60000) <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        // A write may be partial: written advances and the next POLLOUT sends the rest.
        ssize_t w = ::write(in_fd, stdin_data.data() + written, stdin_data.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Closing on error or once all is written gives the child end of file.
        if (w < 0 || written == stdin_data.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_pipe[0];
      // A hang-up wakes poll too, and its read returns 0; an error also counts as the stream
      // ended.
      if (r <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      (is_out ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
    }
  }
  // Input is still open only when collecting ended early, for instance by the poll timeout.
  if (in_fd >= 0) ::close(in_fd);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  // Reaping comes only after both outputs ended, so every byte the program wrote has been
  // collected.
  Reap(pid, std::nullopt, result);
  return result;
}

}  // namespace

RunResult RunBinary(const std::string& binary, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& stdin_data,
                    std::size_t address_space_limit) {
  // -1 sends standard output to a pipe collected into result.out.
  return RunCollecting(binary, args, env, stdin_data, address_space_limit, -1);
}

RunResult RunWithStdout(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::string& stdout_path) {
  // No O_CREAT: the file must already exist.
  int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + stdout_path + " failed");
  RunResult result = RunCollecting(TOLVANE_BINARY, args, env, "", 0, fd);
  ::close(fd);
  return result;
}

std::map<std::string, std::string> FileCallsEnv(std::map<std::string, std::string> env,
                                                const std::string& dir) {
  // env is taken by value, so the caller's map is left as it was.
  env["LD_PRELOAD"] = TOLVANE_FILE_CALLS_SHIM;
  env["TOLVANE_SHIM_DIR"] = dir;
  // A sanitized build wants its runtime first among the preloaded libraries; the shim must come
  // first to see the calls.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return env;
}

std::vector<FileCall> CountFileCalls(const std::string& binary,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::string& dir, const std::string& stdin_data) {
  // The log is deleted with log_dir on return, after it has been parsed.
  support::TempDir log_dir;
  const std::string log = log_dir.Join("calls");
  auto vars = FileCallsEnv(env, dir);
  vars["TOLVANE_SHIM_LOG"] = log;
  RunResult r = RunBinary(binary, args, vars, stdin_data, 0);
  // EXPECT, not ASSERT: a failed run is recorded, yet the calls logged so far are still returned.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<FileCall> calls;
  std::istringstream lines(support::ReadFileText(log));
  std::size_t n = 0;
  FileCall call;
  // Each line holds a number (read and dropped), a call name, and then the path up to the end of
  // the line, so paths may hold spaces; parsing stops at the first line that does not fit.
  while (lines >> n >> call.call && std::getline(lines >> std::ws, call.path)) {
    calls.push_back(call);
  }
  return calls;
}

RunResult RunStoppedAt(const std::string& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& dir,
                       std::size_t n, bool after, int sig, const std::string& stdin_data) {
  auto vars = FileCallsEnv(env, dir);
  // n = 3, after, SIGTERM gives "3:after:15".
  vars["TOLVANE_SHIM_RAISE"] =
      std::to_string(n) + (after ? ":after:" : ":before:") + std::to_string(sig);
  return RunBinary(binary, args, vars, stdin_data, 0);
}

std::string PlainBinary() {
  const char* plain = std::getenv("TOLVANE_PLAIN_BINARY");
  // An unset variable gives an empty string.
  return plain == nullptr ? "" : plain;
}

std::string WalkBinary() {
  std::string plain = PlainBinary();
  return plain.empty() ? TOLVANE_BINARY : plain;
}

pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            int in_fd, int out_fd, int err_fd) {
  // The caller owns the pid and must reap it.
  return Spawn(TOLVANE_BINARY, args, env, in_fd, out_fd, err_fd, 0);
}

RunResult RunWithClosed(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::vector<int>& closed, const std::string& stdin_data) {
  // The descriptors in closed are closed in the child after the dup2s, as Spawn orders it.
  return RunCollecting(TOLVANE_BINARY, args, env, stdin_data, 0, -1, closed);
}

std::size_t StopPlaceCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // If the affinity mask cannot be read, one place is used.
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  // Eight usable processors give 4 places, two give 2, none counted gives 1.
  return std::clamp<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&cpus)), 1, 4);
}

void StopAt(const std::string& binary, const std::vector<StopPoint>& points,
            const std::vector<FileCall>& calls, const std::vector<StopPlace>& places) {
  // ASSERT returns from StopAt on failure.
  ASSERT_FALSE(places.empty());
  // Each place's run writes what it prints to a file of the place's own, read when a check
  // fails: no thread to collect it, and no pipe a run could fill while it waits.
  support::TempDir outputs;
  // Standard input empty, as Run gives it: one pipe whose write end is closed serves every run.
  int in_pipe[2];
  // The write end is closed just below, so every run reads end of file from this shared read end.
  ASSERT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
  ::close(in_pipe[1]);
  // A place's run: the index of its point in points, and the pid while it runs (-1 when the place
  // is idle).
  struct Running {
    std::size_t point = 0;
    pid_t pid = -1;
  };
  std::vector<Running> running(places.size());
  // Ends the walk, early or not: the runs still going are killed.
  struct Cleanup {
    std::vector<Running>& running;
    int in_fd;
    // Runs on every return, including ASSERT's early returns, killing and reaping each unfinished
    // run before the place directories can go away, then closing the shared input.
    ~Cleanup() {
      for (Running& run : running) {
        if (run.pid > 0) {
          ::kill(run.pid, SIGKILL);
          ::waitpid(run.pid, nullptr, 0);
        }
      }
      ::close(in_fd);
    }
  } cleanup{running, in_pipe[0]};
  auto output = [&](std::size_t place) { return outputs.Join(std::to_string(place)); };
  auto finish = [&](std::size_t place) {
    Running& run = running[place];
    // p.n counts from 1, hence calls[p.n - 1].
    const StopPoint& p = points[run.point];
    SCOPED_TRACE(::testing::Message()
                 << (binary == TOLVANE_BINARY ? "tested build: " : "") << ::strsignal(p.sig)
                 << (p.after ? " after " : " before ") << "call " << p.n << ": "
                 << calls[p.n - 1].call << " " << calls[p.n - 1].path);
    RunResult r;
    // Waits without limit, since the raised signal is expected to end the run.
    Reap(run.pid, std::nullopt, r);
    run.pid = -1;
    // ExitCode gives 128 + sig both for death by sig and for an exit with that code.
    EXPECT_EQ(r.exit_code, 128 + p.sig) << support::ReadFileText(output(place));
    places[place].check();
  };
  // Place i holds the run of every point i, i + places, i + 2 * places, ...; a place's next run
  // starts once its last one is checked, while the other places' runs go on.
  for (std::size_t i = 0; i < points.size() + places.size(); ++i) {
    const std::size_t place = i % places.size();
    Running& run = running[place];
    if (run.pid > 0) {
      finish(place);
      // Stops at the first failure; Cleanup kills the runs still going.
      if (::testing::Test::HasFailure()) return;
    }
    if (i >= points.size()) continue;
    const StopPoint& p = points[i];
    const StopPlace& at = places[place];
    // prepare runs before every run, so each run starts from the directory it sets up.
    at.prepare();
    auto vars = FileCallsEnv(at.env, at.dir);
    vars["TOLVANE_SHIM_RAISE"] =
        std::to_string(p.n) + (p.after ? ":after:" : ":before:") + std::to_string(p.sig);
    const int out_fd =
        ::open(output(place).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out_fd, 0) << output(place);
    run.point = i;
    // The run's streams are already dup2'd in the child, so the parent's copy of out_fd closes
    // below.
    run.pid = Spawn(binary, at.args, vars, in_pipe[0], out_fd, out_fd, 0);
    ::close(out_fd);
  }
}

Walk StartWalk(const std::string& binary, const std::function<StopPlace(std::size_t)>& place) {
  Walk walk;
  // Places are made in order place(0), place(1), ...
  for (std::size_t i = 0; i < StopPlaceCount(); ++i) walk.places.push_back(place(i));
  const StopPlace& first = walk.places.front();
  // The first place is set up before counting; StopAt sets it up again before each of its own
  // runs.
  first.prepare();
  walk.calls = CountFileCalls(binary, first.args, first.env, first.dir);
  return walk;
}

void StopAtEveryFileCall(const std::function<StopPlace(std::size_t)>& place, WalkPart part) {
  constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};
  const std::string walked = WalkBinary();
  const Walk walk = StartWalk(walked, place);
  const std::vector<FileCall>& calls = walk.calls;
  ASSERT_FALSE(calls.empty());
  // Only part 0 checks the tested build, so this happens once across all parts.
  if (part.index == 0 && walked != TOLVANE_BINARY) {
    const StopPlace& first = walk.places.front();
    // Sets the directory up again: the counting run in StartWalk changed it.
    first.prepare();
    const std::vector<FileCall> tested =
        CountFileCalls(TOLVANE_BINARY, first.args, first.env, first.dir);
    std::string walked_names, tested_names;
    // Only the call names are joined and compared, not the paths.
    for (const FileCall& c : calls) walked_names += c.call + " ";
    for (const FileCall& c : tested) tested_names += c.call + " ";
    ASSERT_EQ(tested_names, walked_names)
        << "the tested build and " << walked << " make different file calls; is " << walked
        << " built from this tree?";
    // A few stops spread over the run: before the first call, after the one in the middle and
    // after the last, each by another signal.
    const std::vector<StopPoint> sampled = {{1, /*after=*/false, kStops[0]},
                                            {(calls.size() + 1) / 2, /*after=*/true, kStops[1]},
                                            {calls.size(), /*after=*/true, kStops[2]}};
    // With 7 calls, these stop before call 1 by SIGINT, after call 4 by SIGTERM, and after call 7
    // by SIGHUP.
    StopAt(TOLVANE_BINARY, sampled, calls, walk.places);
    if (::testing::Test::HasFailure()) return;
  }
  // The part's calls: from..to, both counted from 1.
  const std::size_t from = calls.size() * part.index / part.count + 1;
  const std::size_t to = calls.size() * (part.index + 1) / part.count;
  std::vector<StopPoint> points;
  for (std::size_t n = from; n <= to; ++n) {
    for (bool after : {false, true}) {
      // The signals take turns through the whole walk, whatever part this is.
      points.push_back({n, after, kStops[(2 * (n - 1) + (after ? 1 : 0)) % 3]});
    }
  }
  StopAt(walked, points, calls, walk.places);
}

Process::Process(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Both ends of the input pipe close at once, so the child's input is empty.
  pid_ = Spawn(TOLVANE_BINARY, args, env, in_pipe[0], out_pipe[1], err_pipe[1], 0);
  ::close(in_pipe[0]);
  ::close(in_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The reader thread owns both read ends and closes them once both streams have ended.
  reader_ = std::thread([this, out_fd = out_pipe[0], err_fd = err_pipe[0]] {
    Collect(out_fd, err_fd);
    ::close(out_fd);
    ::close(err_fd);
  });
}

void Process::Signal(int sig) { ::kill(pid_, sig); }

Process::~Process() {
  // Wait reaps and joins reader_; destroying a joinable std::thread would call std::terminate.
  if (!waited_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void Process::Collect(int out_fd, int err_fd) {
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2];
    int n = 0;
    if (out_open) fds[n++] = {out_fd, POLLIN, 0};
    if (err_open) fds[n++] = {err_fd, POLLIN, 0};
    // Waits without limit for output, retrying when a signal interrupts.
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_fd;
      if (r <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      // Each chunk is appended under mu_ and wakes WaitForOutput.
      std::lock_guard lock(mu_);
      (is_out ? result_.out : result_.err).append(buf, static_cast<std::size_t>(r));
      changed_.notify_all();
    }
  }
  // closed_ lets WaitForOutput stop waiting once no more output can come.
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

std::string Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate guards against spurious wakeups and is checked again at the timeout.
  changed_.wait_for(lock, timeout,
                    [&] { return closed_ || result_.out.find(text) != std::string::npos; });
  return result_.out;
}

RunResult Process::Wait(std::chrono::milliseconds limit) {
  if (!waited_) {
    RunResult ended;
    // Reap runs outside mu_, so the reader may still be appending meanwhile.
    Reap(pid_, limit, ended);
    waited_ = true;
    // Joining before the exit code is stored means the result returned holds all the output
    // collected.
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mu_);
    result_.exit_code = ended.exit_code;
    result_.max_rss_kib = ended.max_rss_kib;
  }
  // On a later call the reader has already been joined, and a copy of the stored result is
  // returned.
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mu_);
  return result_;
}

std::string PrintedUrl(Process& login) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string out;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each round waits up to 100 ms and returns the output so far, until 20 seconds pass.
    out = login.WaitForOutput(kPrompt, std::chrono::milliseconds(100));
    // The output must begin with the prompt and have a newline after it, so the URL line is
    // complete.
    if (out.starts_with(kPrompt) && out.find('\n', std::string(kPrompt).size()) != out.npos) {
      break;
    }
  }
  if (!out.starts_with(kPrompt)) return "";
  std::size_t start = std::string(kPrompt).size();
  std::size_t end = out.find('\n', start);
  // For a prompt followed by "abc\n", this gives "abc".
  return end == std::string::npos ? "" : out.substr(start, end - start);
}

Env::Env() {
  // The directory is created only by WriteConfig.
  config_dir_ = home_.Join(".config-tolvane");
  vars_["HOME"] = home_.path();
  vars_["TOLVANE_CONFIG_DIR"] = config_dir_;
  // The child sees only these variables, plus PATH added by Spawn.
  vars_["TOLVANE_NO_UPDATE_CHECK"] = "1";
}

void Env::WriteConfig(const std::string& json) const {
  // create_directories succeeds when the directory already exists; the stream replaces any earlier
  // config.json.
  std::filesystem::create_directories(config_dir_);
  std::ofstream(config_dir_ + "/config.json") << json;
}

std::vector<Record> ParseRecords(const std::string& err) {
  std::string bad;
  // Lines that are not records are gathered into bad.
  std::vector<Record> records = support::ParseLogRecords(err, &bad);
  if (!bad.empty()) ADD_FAILURE() << "not a log record: " << bad;
  return records;
}

std::string LastError(const RunResult& r) {
  auto records = ParseRecords(r.err);
  // Only the final record counts; a missing "error" attribute gives "".
  if (records.empty() || records.back().msg != "command failed") return "<no command failed>";
  return records.back().Attr("error").value_or("");
}

std::string ProfileConfig(const std::string& base_url, const std::string& default_identity) {
  // base_url and default_identity are placed into the JSON as they are, without escaping, so a
  // quote or backslash in them breaks the document.
  return R"({
  "current_profile": "test",
  "profiles": {
    "test": {
      "name": "test",
      "environment": "dev",
      "open_platform_base_url": ")" +
         base_url + R"(",
      "default_identity": ")" +
         default_identity + R"(",
      "identities": {
        "user": {"token": {"access_token": "user-token", "token_type": "Bearer"}},
        "bot": {"app_id": "app", "token": {"access_token": "bot-token", "token_type": "Bearer"}}
      }
    }
  }
}
)";
}

}  // namespace tolvane::e2e
