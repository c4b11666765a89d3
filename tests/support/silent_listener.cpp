#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

namespace tolvane::support {

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The zeroed address asks for port 0, and getsockname reads back the port chosen; the backlog of
  // 4 holds connections that are never accepted.
  if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd_.get(), 4) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
}

std::string SilentListener::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Uses the same port under kNonLoopbackHost, so a test can tell a refusal by host apart from a
// refusal by port.
std::string SilentListener::NonLoopbackURL(const std::string& path) const {
  return std::string("http://") + kNonLoopbackHost + ":" + std::to_string(port_) + path;
}

bool SilentListener::Contacted() const {
  // A zero timeout makes poll return at once; a connection waiting in the backlog makes the
  // listening socket readable.
  pollfd pending{fd_.get(), POLLIN, 0};
  return ::poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN) != 0;
}

}  // namespace tolvane::support
