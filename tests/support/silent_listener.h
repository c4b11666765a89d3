#pragma once

#include <string>

#include "base/fd.h"

namespace tolvane::support {

// Listens on 127.0.0.1 and never answers: a connection waits in the backlog, so a client sees a
// peer that takes its request and stays silent.
class SilentListener {
 public:
  SilentListener();
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path.
  std::string URL(const std::string& path = "") const;

 private:
  base::UniqueFd fd_;
  int port_ = 0;
};

}  // namespace tolvane::support
