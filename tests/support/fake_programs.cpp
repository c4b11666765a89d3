/*
 * Puts a temporary directory of shell scripts first on PATH for the object's lifetime. The
 * destructor restores the earlier value, or unsets PATH when there was none.
 */
#include "support/fake_programs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tolvane::support {

FakePrograms::FakePrograms() {
  if (const char* old = std::getenv("PATH"); old != nullptr) old_path_ = old;
  ::setenv("PATH", (dir_.path() + ":/usr/bin:/bin").c_str(), 1);
}

FakePrograms::~FakePrograms() {
  if (old_path_) {
    ::setenv("PATH", old_path_->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

std::string FakePrograms::Add(const std::string& name, const std::string& body, mode_t mode) const {
  std::string path = dir_.Join(name);
  // The stream is a temporary that is flushed and closed at the end of this statement, so chmod
  // sees the whole script.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
  return path;
}

}  // namespace tolvane::support
