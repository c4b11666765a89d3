#pragma once

#include <string>

#include "base/fd.h"

namespace tolvane::support {

// A host that is not loopback by its name, so the rules that keep tokens and secrets off plain
// http to other machines refuse it, yet a connection to it reaches this machine's 127.0.0.1 (the
// kernel takes 0.0.0.0 as the local host): a test points a request there and watches what
// arrives, with nothing leaving the loopback interface.
inline constexpr const char* kNonLoopbackHost = "0.0.0.0";

// Listens on 127.0.0.1 and never answers: a connection waits in the backlog, so a client sees a
// peer that takes its request and stays silent.
class SilentListener {
 public:
  SilentListener();
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path.
  std::string URL(const std::string& path = "") const;
  // "http://0.0.0.0:PORT" followed by path: the listener under a host that is not loopback.
  std::string NonLoopbackURL(const std::string& path = "") const;
  // Whether anything has connected so far (it waits, unanswered, in the backlog).
  bool Contacted() const;

 private:
  base::UniqueFd fd_;
  int port_ = 0;
};

}  // namespace tolvane::support
