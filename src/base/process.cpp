#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/env.h"
#include "base/fd.h"
#include "base/text.h"

extern char** environ;

namespace tolvane::base {

namespace {

bool IsExecutableFile(const std::string& path, int* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return false;
  }
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    *err = EACCES;
    return false;
  }
  return true;
}

// Both ends of a pipe, each closed when it goes out of scope.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<Pipe> MakePipe() {
  int fds[2];
  // Close-on-exec, so a child started by another thread meanwhile does not inherit them and
  // keep our reads from ever seeing the end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error::System("pipe", "", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

Status ProcessResult::Check() const {
  if (term_signal != 0) {
    return Fail(
        Errorf("ended by signal {} ({})", term_signal, AsciiLower(::strsignal(term_signal))));
  }
  if (exit_status != 0) return Fail(Errorf("exited with status {}", exit_status));
  return {};
}

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    int err = 0;
    if (IsExecutableFile(name, &err)) return name;
    return Fail(Error::Wrap("cannot run " + Quote(name), Error::System("stat", name, err)));
  }
  // No PATH at all names no directory: the current one is searched only when PATH says so.
  const std::string path_env = Getenv("PATH");
  if (!name.empty() && !path_env.empty()) {
    std::string_view dirs = path_env;
    while (true) {
      std::size_t colon = dirs.find(':');
      std::string_view dir = dirs.substr(0, colon);
      // An empty entry means the current directory, as in the shell.
      std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
      int err = 0;
      if (IsExecutableFile(candidate, &err)) return candidate;
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  return Fail(Errorf("no executable {} in PATH", Quote(name)));
}

Result<ProcessResult> RunProcess(const std::string& name, const std::vector<std::string>& args) {
  auto path = LookPath(name);
  if (!path) return Fail(path.error());

  auto out = MakePipe();
  if (!out) return Fail(out.error());
  auto err = MakePipe();
  if (!err) return Fail(err.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out->write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write_end.get(), STDERR_FILENO);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(Error::System("start", *path, rc));
  out->write_end.reset();
  err->write_end.reset();

  ProcessResult result;
  std::string* sinks[2] = {&result.out, &result.err};
  int fds[2] = {out->read_end.get(), err->read_end.get()};
  char buf[16 * 1024];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfds[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};  // a negative fd is skipped
    if (::poll(pfds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Cannot wait on the pipes any more; stop reading and still reap the child below.
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || pfds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i], buf, sizeof(buf));
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i] = -1;  // the end of this stream (closed with its pipe)
      }
    }
  }
  out->read_end.reset();
  err->read_end.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::System("wait", *path, errno));
  }
  if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  return result;
}

Status StartDetached(const std::string& name, const std::vector<std::string>& args) {
  auto path = LookPath(name);
  if (!path) return Fail(path.error());

  // Everything the children need is made before forking: after fork only async-signal-safe
  // calls are allowed in a process that has threads.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.valid()) return Fail(Error::System("open", "/dev/null", errno));
  // The exec's own failure comes back through this pipe; a successful exec closes it.
  auto report = MakePipe();
  if (!report) return Fail(report.error());

  pid_t child = ::fork();
  if (child < 0) return Fail(Error::System("start", *path, errno));
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        int err = errno;
        (void)!::write(report->write_end.get(), &err, sizeof(err));
      }
      ::_exit(0);
    }
    ::dup2(devnull.get(), STDIN_FILENO);
    ::dup2(devnull.get(), STDOUT_FILENO);
    ::dup2(devnull.get(), STDERR_FILENO);
    ::execve(path->c_str(), argv.data(), environ);
    int err = errno;
    (void)!::write(report->write_end.get(), &err, sizeof(err));
    ::_exit(127);
  }
  report->write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n = 0;
  do {
    n = ::read(report->read_end.get(), &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof(err))) return Fail(Error::System("start", *path, err));
  return {};
}

}  // namespace tolvane::base
