#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvane::base {

// Reads a whole file; a failure is a system error ("open /p: no such file or directory").
Result<std::string> ReadFile(const std::string& path);
// Writes a file through a temporary file in the same directory: written, flushed (fsync),
// given `mode` (through fchmod, so the umask cannot loosen it), then renamed over the old one.
// A crash never leaves a half-written file at path.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);
// Creates a directory and its missing parents with `mode` (umask-independent for the ones it
// creates); an existing directory is fine.
Status MkdirAll(const std::string& path, mode_t mode);
// Whether an entry of any kind exists at path (lstat).
bool Exists(const std::string& path);
// Path helpers in the usual slash form.
std::string JoinPath(std::string_view a, std::string_view b);  // cleaned
std::string CleanPath(std::string_view p);
std::string DirName(std::string_view p);  // cleaned directory part
std::string BaseName(std::string_view p);

}  // namespace tolvane::base
