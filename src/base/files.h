#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/fd.h"
#include "base/io.h"
#include "base/stop_signals.h"
#include "base/time.h"

namespace tolvane::base {

// Reads a whole file; a failure is a system error ("open /p: no such file or directory").
Result<std::string> ReadFile(const std::string& path);
// The refusal of a file by its kind: nothing for a regular file, else an error naming path and
// the kind ("/p is a named pipe, not a regular file"). Every read and write of a file the
// program keeps for itself passes through it.
Status RequireRegular(const std::string& path, mode_t mode);
// Reads a whole file the program keeps for itself (profiles, secrets, the update cache). It must
// be a regular file, or a symbolic link to one: anything else is refused by its kind before it
// is opened for reading (RequireRegular), so a FIFO cannot block the program and a device cannot
// feed it without end. A missing file is the usual system error, for which IsNotExist holds.
Result<std::string> ReadRegularFile(const std::string& path);
// Reads a whole file of any kind that can be read (pipes, /dev/stdin and process substitution
// included), but at most `limit` bytes: a longer one fails naming the limit
// ("/p is larger than 256 MiB"), after reading no more than one byte past it.
Result<std::string> ReadFileLimited(const std::string& path, std::size_t limit);
// A file that replaces `target` as a whole: the bytes go into a new temporary file beside it
// (".<name>.tolvane-XXXXXX", created with mode 0600 whatever the umask), which is renamed over
// the target only by Commit. Until then, and after any failure, the target is untouched, and
// the temporary file is removed again when the object goes away uncommitted, or when a stop
// signal ends the program first (RemoveOnStop). Errors name the target.
class AtomicFile : public Writer {
 public:
  static Result<std::unique_ptr<AtomicFile>> Create(std::string target);
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& target() const { return target_; }
  Status Write(std::string_view data) override;
  // Sets the mode through fchmod, so the umask plays no part.
  Status Chmod(mode_t mode);
  // Closes the file (checking the close) and renames it over the target; with sync the data is
  // flushed to disk first and the directory after the rename. A target that stands there by
  // then as anything but a regular file (a pipe put in its place meanwhile) is refused
  // (RequireRegular) and left as it is.
  Status Commit(bool sync);

 private:
  AtomicFile() = default;
  UniqueFd fd_;
  std::string target_;
  RemoveOnStop removal_;  // the temporary file: its path, and its removal on a stop
  bool committed_ = false;
};

// Writes a file through a temporary file in the same directory: written, flushed (fsync),
// given `mode` (through fchmod, so the umask cannot loosen it), then renamed over the old one.
// A crash never leaves a half-written file at path. When path is a symbolic link (a chain of
// them too, or one whose target does not exist yet), the file it names is the one replaced, in
// that file's own directory, and the link stays as it was. What is replaced must be a regular
// file (ResolveReplaceableFile).
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);
// The file a write to path lands on: path itself, or the end of the chain of symbolic links
// that starts there, its directory made canonical.
Result<std::string> ResolveLinkedFile(const std::string& path);
// The file a write that replaces path as a whole lands on (ResolveLinkedFile), when that is a
// regular file or nothing yet. Anything else standing there (a directory, a named pipe, a
// socket, a device) is refused by its kind as ReadRegularFile refuses it, naming path: a write
// never puts a file in the place of a device or a pipe that other programs use.
Result<std::string> ResolveReplaceableFile(const std::string& path);
// An exclusive lock (flock) on a lock file, for a read-modify-write of a file the program keeps
// that another command may change at the same moment. It is held until the object goes away; the
// kernel releases it when the process dies, so a crash never leaves it taken.
class FileLock {
 public:
  // The call that takes the lock, flock(2) unless a test puts in another: it gets the open lock
  // file and LOCK_EX | LOCK_NB, and answers as flock does (-1 with errno on failure).
  using LockCall = std::function<int(int fd, int operation)>;

  // Opens the lock file at path for reading and writing (an NFS or SMB client grants an
  // exclusive flock only on a file open for writing), creating it with mode 0600 whatever the
  // umask. A symbolic link there is never followed, and anything but a regular file is refused by
  // its kind (RequireRegular). The lock is tried again every few milliseconds until `wait` has
  // passed; then it fails naming path ("/p is still held by another tolvane command after 10s;
  // try again"). Where the file system has no locks at all (ENOLCK, EOPNOTSUPP) it succeeds at
  // once without the lock: held() tells, and the caller goes on as the last writer wins.
  static Result<FileLock> Acquire(const std::string& path, Duration wait,
                                  const LockCall& lock_call = nullptr);

  // False for a lock the file system could not give (see Acquire).
  bool held() const { return held_; }

 private:
  FileLock(UniqueFd fd, bool held) : fd_(std::move(fd)), held_(held) {}
  UniqueFd fd_;
  bool held_ = false;
};

// Creates a directory and its missing parents with `mode` (umask-independent for the ones it
// creates); an existing directory is fine.
Status MkdirAll(const std::string& path, mode_t mode);
// The same, but the directories it creates get `mode` less the umask, as a plain mkdir gives
// them: for files the user shares with other programs.
Status MkdirAllMasked(const std::string& path, mode_t mode);
// Removes path and everything below it. A symbolic link is removed itself, never followed, so
// nothing outside path is touched; a path that does not exist is fine.
Status RemoveAll(const std::string& path);
// Whether an entry of any kind exists at path (lstat).
bool Exists(const std::string& path);
// Path helpers in the usual slash form.
std::string JoinPath(std::string_view a, std::string_view b);  // cleaned
std::string CleanPath(std::string_view p);
std::string DirName(std::string_view p);  // cleaned directory part
std::string BaseName(std::string_view p);

}  // namespace tolvane::base
