#include "base/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fd.h"

namespace tolvane::base {

namespace {

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// "256 MiB" for a whole number of MiB, else the bytes.
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = 1 << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

// Reads fd to its end, failing once more than limit bytes came (no limit when zero).
Result<std::string> ReadAll(int fd, const std::string& path, std::size_t limit) {
  auto too_large = [&] { return Errorf("{} is larger than {}", path, SizeText(limit)); };
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (limit > 0 && size > limit) return Fail(too_large());
    data.reserve(static_cast<std::size_t>(size));
  }
  char buf[64 * 1024];
  for (;;) {
    std::size_t want = sizeof buf;
    // One byte past the limit is enough to know the file is too large.
    if (limit > 0) want = std::min(want, limit + 1 - data.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("read", path, errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    if (limit > 0 && data.size() > limit) return Fail(too_large());
  }
}

// "a named pipe", for the error that refuses a file by its kind.
const char* KindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "an irregular file";
}

}  // namespace

Status RequireRegular(const std::string& path, mode_t mode) {
  if (S_ISREG(mode)) return {};
  return Fail(Errorf("{} is {}, not a regular file", path, KindName(mode)));
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::System("open", path, errno));
  UniqueFd file(fd);
  return ReadAll(fd, path, 0);
}

Result<std::string> ReadRegularFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::System("open", path, errno));
  if (auto kind = RequireRegular(path, st.st_mode); !kind) return Fail(kind.error());
  // Non-blocking, so that a FIFO put in its place meanwhile cannot hang the open; what was
  // opened is checked again.
  int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(Error::System("open", path, errno));
  UniqueFd file(fd);
  if (::fstat(fd, &st) != 0) return Fail(Error::System("stat", path, errno));
  if (auto kind = RequireRegular(path, st.st_mode); !kind) return Fail(kind.error());
  return ReadAll(fd, path, 0);
}

Result<std::string> ReadFileLimited(const std::string& path, std::size_t limit) {
  int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(Error::System("open", path, errno));
  UniqueFd file(fd);
  return ReadAll(fd, path, limit);
}

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(std::string target) {
  std::unique_ptr<AtomicFile> f(new AtomicFile());
  f->target_ = std::move(target);
  std::string dir = DirName(f->target_);
  // mkstemp creates the file with mode 0600 whatever the umask.
  std::string tmpl = JoinPath(dir, "." + BaseName(f->target_) + ".tolvane-XXXXXX");
  int fd =
      f->removal_.Create(std::move(tmpl), [](char* path) { return ::mkostemp(path, O_CLOEXEC); });
  if (fd < 0) return Fail(Error::System("open", f->target_, errno));
  f->fd_.reset(fd);
  return f;
}

AtomicFile::~AtomicFile() {
  if (committed_) return;
  fd_.reset();
  ::unlink(removal_.path().c_str());
}

Status AtomicFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("write", target_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status AtomicFile::Chmod(mode_t mode) {
  if (::fchmod(fd_.get(), mode) != 0) return Fail(Error::System("chmod", target_, errno));
  return {};
}

Status AtomicFile::Commit(bool sync) {
  if (sync && ::fsync(fd_.get()) != 0) return Fail(Error::System("sync", target_, errno));
  // Some file systems report a failed write only at the close.
  if (int err = fd_.Close(); err != 0) return Fail(Error::System("close", target_, err));
  // Writers check the target before they start too; this is the last moment to find that a pipe
  // or a device has taken its place since.
  if (struct stat st; ::lstat(target_.c_str(), &st) == 0) {
    if (auto kind = RequireRegular(target_, st.st_mode); !kind) return kind;
  }
  if (::rename(removal_.path().c_str(), target_.c_str()) != 0) {
    return Fail(Error::System("rename", target_, errno));
  }
  removal_.Release();
  committed_ = true;
  if (sync) {
    // Make the rename itself durable; a failure here leaves a complete file either way.
    UniqueFd dir(::open(DirName(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
  }
  return {};
}

Result<std::string> ResolveLinkedFile(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as the kernel allows
  std::string p = path;
  bool followed = false;
  for (int links = 0;; ++links) {
    struct stat st;
    // A missing file (also at the end of a dangling link) is created where it is named.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (links == kMaxLinks) return Fail(Error::System("open", path, ELOOP));
    char buf[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n < 0) return Fail(Error::System("readlink", p, errno));
    if (static_cast<std::size_t>(n) == sizeof buf) {
      return Fail(Error::System("readlink", p, ENAMETOOLONG));
    }
    std::string target(buf, static_cast<std::size_t>(n));
    if (target.empty()) return Fail(Error::System("readlink", p, ENOENT));
    if (target[0] == '/') {
      p = std::move(target);
    } else {
      // Relative to the link's own directory, as written (not cleaned: ".." must climb the
      // directory the kernel is in, which a symbolic link among the parents may change).
      auto slash = p.rfind('/');
      p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + target;
    }
    followed = true;
  }
  if (!followed) return p;
  // The directory made canonical here, so that cleaning the path later changes nothing.
  auto slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : p.substr(0, slash + 1);
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr) return Fail(Error::System("open", p, errno));
  return JoinPath(resolved, BaseName(p));
}

Result<std::string> ResolveReplaceableFile(const std::string& path) {
  auto target = ResolveLinkedFile(path);
  if (!target) return target;
  // The end of the chain is no link: lstat sees its own kind. Nothing there yet is fine.
  if (struct stat st; ::lstat(target->c_str(), &st) == 0) {
    if (auto kind = RequireRegular(path, st.st_mode); !kind) return Fail(kind.error());
  }
  return target;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // A link (a dotfile manager keeps its files elsewhere) keeps pointing at the file it names,
  // which is the one replaced.
  auto target = ResolveReplaceableFile(path);
  if (!target) return Fail(target.error());
  auto file = AtomicFile::Create(*target);
  if (!file) return Fail(file.error());
  if (auto st = (*file)->Write(data); !st) return st;
  if (auto st = (*file)->Chmod(mode); !st) return st;
  return (*file)->Commit(/*sync=*/true);
}

namespace {

// The lock file at path, opened for reading and writing and created when missing; a symbolic link
// there is never followed.
Result<UniqueFd> OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (;;) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      // Looked at before it is opened, so that a pipe or a device there is never opened at all.
      if (auto kind = RequireRegular(path, st.st_mode); !kind) return Fail(kind.error());
      int fd = OpenRetrying(path, kFlags);
      if (fd >= 0) {
        UniqueFd file(fd);
        // Whatever took its place meanwhile is refused by its kind too.
        if (::fstat(fd, &st) != 0) return Fail(Error::System("stat", path, errno));
        if (auto kind = RequireRegular(path, st.st_mode); !kind) return Fail(kind.error());
        return file;
      }
      if (errno != ENOENT) return Fail(Error::System("open", path, errno));
    } else if (errno != ENOENT) {
      return Fail(Error::System("stat", path, errno));
    }
    int fd = OpenRetrying(path, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      UniqueFd file(fd);
      // open applied the umask; the lock file is 0600 whatever that is.
      if (::fchmod(fd, 0600) != 0) return Fail(Error::System("chmod", path, errno));
      return file;
    }
    // EEXIST: another command created it a moment ago, and that one is opened.
    if (errno != EEXIST) return Fail(Error::System("open", path, errno));
  }
}

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, Duration wait,
                                   const LockCall& lock_call) {
  auto file = OpenLockFile(path);
  if (!file) return Fail(file.error());
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::max(wait, Duration::zero()));
  // Short pauses at first: the commands that hold it hold it only for one read and one write.
  Clock::duration pause = std::chrono::milliseconds(1);
  for (;;) {
    const int fd = file->get();
    const int taken = lock_call ? lock_call(fd, LOCK_EX | LOCK_NB) : ::flock(fd, LOCK_EX | LOCK_NB);
    if (taken == 0) return FileLock(std::move(*file), /*held=*/true);
    if (errno == EINTR) continue;
    // A file system without locks (an NFS mount without a lock service, some SMB ones): waiting
    // would not change that.
    if (errno == ENOLCK || errno == EOPNOTSUPP) return FileLock(std::move(*file), /*held=*/false);
    if (errno != EWOULDBLOCK) return Fail(Error::System("lock", path, errno));
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return Fail(Errorf("{} is still held by another tolvane command after {}; try again", path,
                         FormatDuration(wait)));
    }
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(20));
  }
}

namespace {

Status MkdirAllWith(const std::string& path, mode_t mode, bool exact) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error::System("mkdir", path, ENOTDIR));
  }
  // Create the parent first: everything before the last element, trailing slashes skipped.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  while (end > 1 && path[end - 1] == '/') --end;
  if (end > 0) {
    std::string parent = path.substr(0, end);
    if (parent != "/") {
      if (auto parent_status = MkdirAllWith(parent, mode, exact); !parent_status) {
        return parent_status;
      }
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // "a/." and races with another creator end here with a directory in place.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(Error::System("mkdir", path, err));
  }
  // mkdir applied the umask; where the mode asked for is the one that counts, set it.
  if (exact && ::chmod(path.c_str(), mode) != 0) return Fail(Error::System("chmod", path, errno));
  return {};
}

}  // namespace

Status MkdirAll(const std::string& path, mode_t mode) {
  return MkdirAllWith(path, mode, /*exact=*/true);
}

Status MkdirAllMasked(const std::string& path, mode_t mode) {
  return MkdirAllWith(path, mode, /*exact=*/false);
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  // remove_all takes a symbolic link for what it is and never descends through one.
  std::filesystem::remove_all(path, ec);
  if (ec) return Fail(Error::System("remove", path, ec.value()));
  return {};
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined.append(b);
  return CleanPath(joined);
}

std::string DirName(std::string_view p) {
  auto slash = p.rfind('/');
  return CleanPath(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

std::string BaseName(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace tolvane::base
