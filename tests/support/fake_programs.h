#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tolvane::support {

// A fresh directory of fake programs put first on PATH for as long as the object lives (the
// system directories after it, so the scripts find sh and the usual tools); PATH is put back
// afterwards. Programs are shell scripts.
class FakePrograms {
 public:
  FakePrograms();
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  // Writes the program name with body after a "#!/bin/sh" line; returns its path.
  std::string Add(const std::string& name, const std::string& body, mode_t mode = 0755) const;
  const std::string& dir() const { return dir_.path(); }
  std::string Join(const std::string& name) const { return dir_.Join(name); }

 private:
  TempDir dir_;
  std::optional<std::string> old_path_;
};

}  // namespace tolvane::support
