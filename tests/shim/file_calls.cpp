// A preloaded library for end-to-end tests that stop the program at an exact file call. It
// stands in front of the C library's file calls; a call counts when it names a path below
// TOLVANE_SHIM_DIR, or works on a descriptor opened on one. Set in the program's environment:
//
//   TOLVANE_SHIM_DIR=/abs/dir        the directory whose file calls count
//   TOLVANE_SHIM_LOG=/abs/file       each counted call appends "<n> <call> <path>\n" there
//   TOLVANE_SHIM_RAISE=N:when:SIG    raise signal SIG on the thread making the N-th counted call
//                                    (from 1), `before` it or `after` it
//   TOLVANE_SHIM_CLOSE_STDOUT=ERRNO  close(1) closes, then fails with that errno
//
// The signal is raised from inside the call, so the program meets it exactly where a stop
// from outside could land, and on whichever thread made the call.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int kMaxFd = 4096;

struct Settings {
  bool ready = false;
  char dir[4096] = {0};
  std::size_t dir_len = 0;
  int log_fd = -1;
  long raise_at = 0;
  bool raise_after = false;
  int raise_signal = 0;
  int close_stdout_errno = 0;
};

Settings settings;
std::atomic<long> counted{0};
std::atomic<bool> watched_fds[kMaxFd];

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Raw system calls for the shim's own work, so it never counts or re-enters itself.
void LogLine(const char* text, std::size_t len) {
  if (settings.log_fd >= 0) (void)::syscall(SYS_write, settings.log_fd, text, len);
}

__attribute__((constructor)) void Load() {
  if (const char* dir = ::getenv("TOLVANE_SHIM_DIR"); dir != nullptr && dir[0] == '/') {
    std::size_t len = ::strlen(dir);
    while (len > 1 && dir[len - 1] == '/') --len;
    if (len < sizeof settings.dir) {
      ::memcpy(settings.dir, dir, len);
      settings.dir_len = len;
    }
  }
  if (const char* log = ::getenv("TOLVANE_SHIM_LOG"); log != nullptr) {
    settings.log_fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  }
  if (const char* spec = ::getenv("TOLVANE_SHIM_RAISE"); spec != nullptr) {
    char when[16] = {0};
    long at = 0;
    int sig = 0;
    if (::sscanf(spec, "%ld:%15[a-z]:%d", &at, when, &sig) == 3) {
      settings.raise_at = at;
      settings.raise_after = ::strcmp(when, "after") == 0;
      settings.raise_signal = sig;
    }
  }
  if (const char* e = ::getenv("TOLVANE_SHIM_CLOSE_STDOUT"); e != nullptr) {
    settings.close_stdout_errno = ::atoi(e);
  }
  settings.ready = true;
}

bool WatchedPath(const char* path) {
  if (!settings.ready || settings.dir_len == 0 || path == nullptr) return false;
  if (::strncmp(path, settings.dir, settings.dir_len) != 0) return false;
  char next = path[settings.dir_len];
  return next == '\0' || next == '/';
}

bool WatchedFd(int fd) { return fd >= 0 && fd < kMaxFd && watched_fds[fd].load(); }

void Track(int fd, bool watched) {
  if (fd >= 0 && fd < kMaxFd) watched_fds[fd].store(watched);
}

// A path relative to a directory descriptor counts with that directory.
bool WatchedAt(int dirfd, const char* path) {
  if (path != nullptr && path[0] != '/' && dirfd != AT_FDCWD) return WatchedFd(dirfd);
  return WatchedPath(path);
}

// One counted call: its number, written to the log; the signal raised before it when due.
// Returns the number, for After.
long Before(bool watched, const char* call, const char* path) {
  if (!watched) return 0;
  long n = counted.fetch_add(1) + 1;
  char line[4200];
  int len = ::snprintf(line, sizeof line, "%ld %s %s\n", n, call, path != nullptr ? path : "-");
  if (len > 0) LogLine(line, static_cast<std::size_t>(len) < sizeof line ? len : sizeof line - 1);
  if (settings.raise_signal != 0 && n == settings.raise_at && !settings.raise_after) {
    ::raise(settings.raise_signal);
  }
  return n;
}

void After(long n) {
  if (n != 0 && settings.raise_signal != 0 && n == settings.raise_at && settings.raise_after) {
    int saved = errno;
    ::raise(settings.raise_signal);
    errno = saved;
  }
}

// The end of a call that opens a descriptor: the descriptor counts when its path did, and the
// signal is raised after it when due. errno stays as the call left it.
int Opened(int fd, bool watched, long n) {
  int saved = errno;
  Track(fd, watched);
  errno = saved;
  After(n);
  return fd;
}

const char* FdName(int fd) {
  static thread_local char name[32];
  ::snprintf(name, sizeof name, "fd:%d", fd);
  return name;
}

mode_t ModeArg(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

#define SHIM_OPEN(name)                                             \
  int name(const char* path, int flags, ...) {                      \
    va_list args;                                                   \
    va_start(args, flags);                                          \
    mode_t mode = ModeArg(flags, args);                             \
    va_end(args);                                                   \
    static auto real = Real<int (*)(const char*, int, ...)>(#name); \
    bool watched = WatchedPath(path);                               \
    long n = Before(watched, #name, path);                          \
    return Opened(real(path, flags, mode), watched, n);             \
  }

#define SHIM_OPENAT(name)                                                \
  int name(int dirfd, const char* path, int flags, ...) {                \
    va_list args;                                                        \
    va_start(args, flags);                                               \
    mode_t mode = ModeArg(flags, args);                                  \
    va_end(args);                                                        \
    static auto real = Real<int (*)(int, const char*, int, ...)>(#name); \
    bool watched = WatchedAt(dirfd, path);                               \
    long n = Before(watched, #name, path);                               \
    return Opened(real(dirfd, path, flags, mode), watched, n);           \
  }

SHIM_OPEN(open)
SHIM_OPEN(open64)
SHIM_OPENAT(openat)
SHIM_OPENAT(openat64)

#define SHIM_MKTEMP(name, ...)                                                 \
  int name(char* tmpl __VA_OPT__(, ) __VA_ARGS__) {                            \
    static auto real = Real<int (*)(char* __VA_OPT__(, ) __VA_ARGS__)>(#name); \
    bool watched = WatchedPath(tmpl);                                          \
    long n = Before(watched, #name, tmpl);                                     \
    return Opened(real(tmpl __VA_OPT__(, flags)), watched, n);                 \
  }

SHIM_MKTEMP(mkstemp)
SHIM_MKTEMP(mkostemp, int flags)
SHIM_MKTEMP(mkostemp64, int flags)

// A call on one path (or two, the first counting): the result as the C library gave it.
#define SHIM_PATH_CALL(ret, name, check, shown, params, args_types, args) \
  ret name params {                                                       \
    static auto real = Real<ret(*) args_types>(#name);                    \
    long n = Before(check, #name, shown);                                 \
    ret result = real args;                                               \
    After(n);                                                             \
    return result;                                                        \
  }

SHIM_PATH_CALL(int, rename, WatchedPath(from) || WatchedPath(to), to,
               (const char* from, const char* to), (const char*, const char*), (from, to))
SHIM_PATH_CALL(int, renameat, WatchedAt(fromfd, from) || WatchedAt(tofd, to), to,
               (int fromfd, const char* from, int tofd, const char* to),
               (int, const char*, int, const char*), (fromfd, from, tofd, to))
SHIM_PATH_CALL(int, renameat2, WatchedAt(fromfd, from) || WatchedAt(tofd, to), to,
               (int fromfd, const char* from, int tofd, const char* to, unsigned flags),
               (int, const char*, int, const char*, unsigned), (fromfd, from, tofd, to, flags))
SHIM_PATH_CALL(int, unlink, WatchedPath(path), path, (const char* path), (const char*), (path))
SHIM_PATH_CALL(int, unlinkat, WatchedAt(dirfd, path), path,
               (int dirfd, const char* path, int flags), (int, const char*, int),
               (dirfd, path, flags))
SHIM_PATH_CALL(int, remove, WatchedPath(path), path, (const char* path), (const char*), (path))
SHIM_PATH_CALL(int, rmdir, WatchedPath(path), path, (const char* path), (const char*), (path))
SHIM_PATH_CALL(int, mkdir, WatchedPath(path), path, (const char* path, mode_t mode),
               (const char*, mode_t), (path, mode))
SHIM_PATH_CALL(int, mkdirat, WatchedAt(dirfd, path), path,
               (int dirfd, const char* path, mode_t mode), (int, const char*, mode_t),
               (dirfd, path, mode))
SHIM_PATH_CALL(int, chmod, WatchedPath(path), path, (const char* path, mode_t mode),
               (const char*, mode_t), (path, mode))
SHIM_PATH_CALL(int, symlink, WatchedPath(link), link, (const char* target, const char* link),
               (const char*, const char*), (target, link))

// Calls on a descriptor opened on a counted path.
#define SHIM_FD_CALL(ret, name, params, args_types, args) \
  ret name params {                                       \
    static auto real = Real<ret(*) args_types>(#name);    \
    long n = Before(WatchedFd(fd), #name, FdName(fd));    \
    ret result = real args;                               \
    After(n);                                             \
    return result;                                        \
  }

SHIM_FD_CALL(ssize_t, write, (int fd, const void* buf, size_t len), (int, const void*, size_t),
             (fd, buf, len))
SHIM_FD_CALL(ssize_t, pwrite, (int fd, const void* buf, size_t len, off_t at),
             (int, const void*, size_t, off_t), (fd, buf, len, at))
SHIM_FD_CALL(int, fsync, (int fd), (int), (fd))
SHIM_FD_CALL(int, fdatasync, (int fd), (int), (fd))
SHIM_FD_CALL(int, fchmod, (int fd, mode_t mode), (int, mode_t), (fd, mode))
SHIM_FD_CALL(int, ftruncate, (int fd, off_t len), (int, off_t), (fd, len))
SHIM_FD_CALL(int, flock, (int fd, int op), (int, int), (fd, op))

int close(int fd) {
  static auto real = Real<int (*)(int)>("close");
  long n = Before(WatchedFd(fd), "close", FdName(fd));
  Track(fd, false);
  int result = real(fd);
  if (fd == STDOUT_FILENO && settings.close_stdout_errno != 0) {
    errno = settings.close_stdout_errno;
    result = -1;
  }
  int saved = errno;
  After(n);
  errno = saved;
  return result;
}

}  // extern "C"
