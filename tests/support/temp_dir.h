#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvane::support {

// A new empty directory under the system's temporary directory, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file below the directory and returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The names in a directory, "." and ".." left out, in byte order; none when it cannot be read.
std::vector<std::string> DirEntries(const std::string& dir);
// A file's whole content, or "<unreadable>" when it cannot be read.
std::string ReadFileText(const std::string& path);
// A file's permission bits, or 0 when it cannot be looked at.
mode_t FileMode(const std::string& path);

// What tests put in the place of a file the program writes, inside their own temporary
// directory and never a device of the machine: a named pipe, or a Unix socket (bound and closed
// again; its file stays). False when it cannot be made.
bool MakeFifo(const std::string& path);
bool MakeUnixSocket(const std::string& path);
// The kind of the entry at path itself, links not followed (S_IFREG, S_IFIFO, S_IFSOCK, S_IFLNK,
// ...); 0 when nothing is there.
mode_t FileKind(const std::string& path);

}  // namespace tolvane::support
