#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// How a CannedServer treats its one connection.
enum class Canned {
  kAnswer,        // reads the request, sends the reply, closes
  kReset,         // reads the request, sends the reply, resets the connection
  kAnswerUnread,  // sends the reply at once, whatever the client says, and closes
  kSilent,        // leaves the connection in the backlog and never says a word
};

// Answers one connection on 127.0.0.1 with fixed bytes, for wire shapes the fake platform does
// not make. The request read is its head and the body its Content-Length declares.
class CannedServer {
 public:
  explicit CannedServer(std::string reply, Canned how = Canned::kAnswer);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;
  // "http://127.0.0.1:PORT" followed by path.
  std::string URL(std::string_view path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Whether 127.0.0.1:port can be listened on right now.
bool PortFree(int port);
// The port of a listening address: 8000 for "127.0.0.1:8000" or "[::1]:8000".
int AddressPort(std::string_view address);

}  // namespace tolvane::fakes
