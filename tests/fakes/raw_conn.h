#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::fakes {

// A bare TCP client for tests that need to talk to a server byte by byte: send half a request,
// hold a keep-alive connection open, or connect and say nothing.
class RawConn {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error on failure.
  explicit RawConn(int port);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  // Sends all of data; false when the connection is gone.
  bool Send(std::string_view data);
  // One response: the head and a body of its Content-Length. Nothing when the connection ends
  // (or is reset) first or nothing complete arrives within timeout.
  std::optional<std::string> ReadResponse(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server closes (or resets) the connection within timeout.
  bool ClosedWithin(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::string buffered_;
};

// Whether 127.0.0.1:port can be listened on right now.
bool PortFree(int port);
// The port of a listening address: 8000 for "127.0.0.1:8000" or "[::1]:8000".
int AddressPort(std::string_view address);

}  // namespace tolvane::fakes
