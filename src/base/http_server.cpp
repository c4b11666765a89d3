/*
 * Runs a small HTTP/1.1 server over POSIX sockets. Listen resolves and binds the address, then a
 * shared State runs an accept loop that starts one detached thread per connection. Each connection
 * thread loops: ConnReader buffers socket bytes, ReadHead and ReadBody parse one request into a
 * ServerRequest, the Router picks a handler, and ConnWriter frames the answer, either gathering
 * the body to compute its Content-Length or streaming against a length the handler declared.
 * State's mutex guards the set of live connections and the count of those mid-request. Shutdown
 * wakes the acceptor through a pipe, then waits on that count through a condition variable.
 */
#include "base/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/fd.h"
#include "base/text.h"

namespace tolvane::base::http {

namespace {

// The size check comes first, so strings of different lengths are never lowered.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// Substring match ignoring ASCII case, so "gzip, chunked" contains "chunked" and "Keep-Alive,
// Upgrade" contains "keep-alive".
bool ContainsFold(std::string_view haystack, std::string_view needle) {
  return AsciiLower(haystack).find(AsciiLower(needle)) != std::string::npos;
}

// Only spaces and tabs are stripped, at both ends; a CR or any other byte stays.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Token bytes for methods and header names: ASCII letters, digits and the listed punctuation.
bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty string is not a token, so an empty method or a header line starting with ":" is
// rejected.
bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

// A request target holds no blank and no control byte.
bool IsValidTarget(std::string_view s) {
  return !s.empty() && std::none_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7f;
  });
}

// Plain unsigned decimal with nothing left over: "12x", "+5" and "-1" fail, and so does a value
// above 2^64-1, which from_chars reports as out of range.
bool ParseDecimal(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Chunk extensions after ";" are dropped and blanks trimmed before the hex parse, so "1a;name=v"
// gives 26.
bool ParseChunkSize(std::string_view s, std::uint64_t& out) {
  s = TrimBlanks(s.substr(0, s.find(';')));
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Loops because send may take fewer bytes than offered; MSG_NOSIGNAL turns a write to a closed
// peer into an error instead of SIGPIPE.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// 1xx, 204 and 304 answers carry no body, so SendHead, Write and Finish leave the body out for
// them.
bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// Buffered reads from a connected socket.
class ConnReader {
 public:
  // kEnd means the stream ended or failed before a newline; kTooLong means the line would exceed
  // the caller's budget.
  enum class Line { kOk, kEnd, kTooLong };

  explicit ConnReader(int fd) : fd_(fd), buf_(new char[kSize]) {}

  // True while unread bytes remain, which lets Serve start a pipelined request without waiting on
  // the socket.
  bool Buffered() const { return pos_ < len_; }

  // Waits for more bytes; false at the end of the stream or on an error.
  bool Fill() {
    for (;;) {
      // Each successful read replaces the whole buffer. Callers call this only once everything is
      // consumed, except RejectAndLinger, which discards what it reads.
      ssize_t n = ::recv(fd_, buf_.get(), kSize, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer closed; any other error ends the stream the same way.
      if (n <= 0) return false;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  // One line without its LF (and CR); every byte read counts against budget.
  Line ReadLine(std::string& line, std::size_t& budget) {
    line.clear();
    for (;;) {
      if (pos_ == len_ && !Fill()) return Line::kEnd;
      const char* start = buf_.get() + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      // Takes up to and including the LF, or everything buffered when no LF is there yet.
      std::size_t take = nl ? static_cast<const char*>(nl) - start + 1 : len_ - pos_;
      // Checked per piece: with budget 10 and "abcdefghijkl\n" buffered, take is 13, so kTooLong
      // is returned before anything is consumed.
      if (take > budget) return Line::kTooLong;
      budget -= take;
      line.append(start, take);
      pos_ += take;
      if (nl) break;
    }
    // The last byte is the LF, because the loop only breaks after taking one.
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Line::kOk;
  }

  // Exactly n bytes, handed to sink piece by piece; false when the stream ends first.
  template <typename Sink>
  bool ReadN(std::uint64_t n, Sink&& sink) {
    while (n > 0) {
      if (pos_ == len_ && !Fill()) return false;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
      // The view points into the buffer and is valid only during the call.
      sink(std::string_view(buf_.get() + pos_, take));
      pos_ += take;
      n -= take;
    }
    return true;
  }

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  int fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// What writing to a client that went away fails with.
constexpr const char kConnectionClosed[] = "the client closed the connection";

// The answer being written on one connection.
class ConnWriter : public ResponseWriter {
 public:
  // For HEAD, the head is sent as for GET, but no body bytes ever go out.
  ConnWriter(int fd, bool head_request, bool keep_alive)
      : fd_(fd), head_request_(head_request), keep_alive_(keep_alive) {}

  // Once the head is sent, later status changes are ignored.
  void SetStatus(int status) override {
    if (!head_sent_) status_ = status;
  }

  void AddHeader(std::string name, std::string value) override {
    if (head_sent_) return;
    if (EqualFold(name, "Content-Length")) {
      std::uint64_t n = 0;
      // A Content-Length that does not parse after trimming is dropped altogether, so the answer
      // falls back to gathering and sends the computed length instead.
      if (!ParseDecimal(TrimBlanks(value), n)) return;
      declared_ = n;
    }
    headers_.emplace_back(std::move(name), std::move(value));
  }

  Status Write(std::string_view data) override {
    if (broken_) return Fail(kConnectionClosed);
    // Without a declared length, every write is gathered in buffered_ and sent by Finish with its
    // size.
    if (!declared_) {
      buffered_.append(data);
      return {};
    }
    if (!head_sent_ && !SendHead()) return Fail(kConnectionClosed);
    // Bytes for HEAD or a bodiless status are dropped after the head, and written_ stays 0.
    if (head_request_ || !BodyAllowed(status_)) return {};
    // With 10 declared and 6 written, a 5-byte write fails and sends nothing, so the 4 remaining
    // bytes can still be written.
    if (data.size() > *declared_ - written_) {
      return Fail("response body longer than its declared Content-Length");
    }
    if (!SendAll(fd_, data)) {
      broken_ = true;
      return Fail(kConnectionClosed);
    }
    written_ += data.size();
    return {};
  }

  // Before the head goes out, this adds "Connection: close"; in any case Serve ends the connection
  // after this answer.
  void CloseConnection() override { keep_alive_ = false; }

  // Sends what is still due once the handler has returned; false when the connection failed.
  bool Finish() {
    if (broken_) return false;
    if (!head_sent_) {
      if (!SendHead()) return false;
      // A declared length with no write reaches here too: only the head goes out, and the check
      // below then closes the connection.
      if (!declared_ && !head_request_ && BodyAllowed(status_) && !SendAll(fd_, buffered_)) {
        return false;
      }
    }
    // An answer cut short can only be ended by closing the connection.
    if (declared_ && !head_request_ && BodyAllowed(status_) && written_ < *declared_) {
      keep_alive_ = false;
    }
    return true;
  }

  bool keep_alive() const { return keep_alive_; }

 private:
  bool SendHead() {
    // Set before sending, so a failed head is never retried; broken_ records the failure for Write
    // and Finish.
    head_sent_ = true;
    std::string head = "HTTP/1.1 " + std::to_string(status_) + " " + StatusText(status_) + "\r\n";
    const bool body = BodyAllowed(status_);
    for (const auto& [name, value] : headers_) {
      // A handler's Content-Length is dropped for a status that carries no body.
      if (!body && EqualFold(name, "Content-Length")) continue;
      head += name + ": " + value + "\r\n";
    }
    // For HEAD the gathered bytes still give the length a GET would have, while Finish leaves them
    // unsent.
    if (body && !declared_) head += "Content-Length: " + std::to_string(buffered_.size()) + "\r\n";
    if (!keep_alive_) head += "Connection: close\r\n";
    head += "\r\n";
    if (!SendAll(fd_, head)) broken_ = true;
    return !broken_;
  }

  int fd_;
  bool head_request_;
  bool keep_alive_;
  int status_ = 200;
  std::vector<std::pair<std::string, std::string>> headers_;
  // The handler's own length; empty means gathering mode.
  std::optional<std::uint64_t> declared_;
  std::string buffered_;
  bool head_sent_ = false;
  bool broken_ = false;
  // Body bytes sent after the head, compared with declared_ by Write and Finish.
  std::uint64_t written_ = 0;
};

// kEnd closes the connection silently; kBad gets the 400 answer first.
enum class ReadResult { kOk, kEnd, kBad };

ReadResult ReadHead(ConnReader& in, std::size_t max_header_bytes, ServerRequest& req) {
  // One budget covers the request line, every header line and any leading blank lines, CR and LF
  // included.
  std::size_t budget = max_header_bytes;
  std::string line;
  // The next line of the head; what ends the head early is the head's outcome.
  auto next_line = [&]() -> std::optional<ReadResult> {
    switch (in.ReadLine(line, budget)) {
      case ConnReader::Line::kOk:
        return std::nullopt;
      case ConnReader::Line::kEnd:
        return ReadResult::kEnd;
      case ConnReader::Line::kTooLong:
        return ReadResult::kBad;
    }
    // Reached only if the switch misses an enumerator.
    return ReadResult::kBad;
  };
  // Blank lines before a request are tolerated.
  do {
    if (auto end = next_line()) return *end;
  } while (line.empty());

  // Splits at the first and last space: "GET /a b HTTP/1.1" yields target "/a b", which
  // IsValidTarget rejects, and "GET HTTP/1.1" has only one space, so sp2 == sp1.
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return ReadResult::kBad;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  if (!IsToken(req.method) || !IsValidTarget(req.target)) return ReadResult::kBad;
  // Exactly "HTTP/1." plus one digit, so "HTTP/1.0" passes, while "HTTP/2.0" and "HTTP/1.10" fail.
  if (req.version.size() != 8 || !req.version.starts_with("HTTP/1.") || req.version[7] < '0' ||
      req.version[7] > '9') {
    return ReadResult::kBad;
  }
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.raw_query = req.target.substr(q + 1);

  for (;;) {
    if (auto end = next_line()) return *end;
    if (line.empty()) return ReadResult::kOk;
    if (line[0] == ' ' || line[0] == '\t') {
      // An obsolete folded line continues the previous header.
      if (req.headers.empty()) return ReadResult::kBad;
      // Joined to the last header's value with one space.
      req.headers.back().second += " " + std::string(TrimBlanks(line));
      continue;
    }
    auto colon = line.find(':');
    // The name must be a token right up to the colon, so "Host :" is rejected.
    if (colon == std::string::npos || !IsToken(std::string_view(line).substr(0, colon))) {
      return ReadResult::kBad;
    }
    // Repeated headers are all kept, in order; Header returns the first.
    req.headers.emplace_back(line.substr(0, colon),
                             std::string(TrimBlanks(std::string_view(line).substr(colon + 1))));
  }
}

ReadResult ReadBody(ConnReader& in, std::size_t max_header_bytes, std::size_t keep_limit,
                    ServerRequest& req) {
  auto keep = [&](std::string_view piece) {
    req.body_size += piece.size();
    if (req.body_truncated) return;
    // With a limit of 10, 6 bytes kept and a 5-byte piece, the body is marked truncated and
    // emptied; later pieces are only counted.
    if (req.body.size() + piece.size() > keep_limit) {
      req.body_truncated = true;
      // Swapping with an empty string releases the memory, which clear() would keep.
      std::string().swap(req.body);
      return;
    }
    req.body.append(piece);
  };
  // Chunked wins over any Content-Length, matched anywhere in the Transfer-Encoding value.
  if (ContainsFold(req.Header("Transfer-Encoding"), "chunked")) {
    // Chunk-size lines, the empty lines after chunks and the trailers share one budget; chunk data
    // does not count against it.
    std::size_t budget = max_header_bytes;
    std::string line;
    for (;;) {
      auto got = in.ReadLine(line, budget);
      if (got == ConnReader::Line::kEnd) return ReadResult::kEnd;
      std::uint64_t size = 0;
      if (got == ConnReader::Line::kTooLong || !ParseChunkSize(line, size)) return ReadResult::kBad;
      if (size == 0) break;
      // A stream ending inside a chunk closes the connection without a 400.
      if (!in.ReadN(size, keep)) return ReadResult::kEnd;
      got = in.ReadLine(line, budget);
      if (got == ConnReader::Line::kEnd) return ReadResult::kEnd;
      // The data of each chunk must be followed by an empty line.
      if (got == ConnReader::Line::kTooLong || !line.empty()) return ReadResult::kBad;
    }
    // Trailer lines are read and discarded up to the blank line.
    for (;;) {  // trailers
      auto got = in.ReadLine(line, budget);
      if (got == ConnReader::Line::kEnd) return ReadResult::kEnd;
      if (got == ConnReader::Line::kTooLong) return ReadResult::kBad;
      if (line.empty()) return ReadResult::kOk;
    }
  }
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : req.headers) {
    if (!EqualFold(name, "Content-Length")) continue;
    std::uint64_t n = 0;
    // Every Content-Length must be plain decimal, and repeated ones must agree: "5" and "5" pass,
    // "5" and "6" fail.
    if (!ParseDecimal(value, n) || (length && *length != n)) return ReadResult::kBad;
    length = n;
  }
  // Neither chunked nor a length means an empty body.
  if (!length) return ReadResult::kOk;
  return in.ReadN(*length, keep) ? ReadResult::kOk : ReadResult::kEnd;
}

// Answers a request that cannot be read, then gives the client a moment to take the answer
// before the socket closes (closing with unread input would reset the connection).
void RejectAndLinger(int fd, ConnReader& in) {
  // Content-Length 15 is the length of "400 Bad Request".
  static constexpr std::string_view kBadRequest =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 15\r\nConnection: close\r\n\r\n400 Bad Request";
  // Half-closing sends the end of the answer while unread input can still be drained.
  if (!SendAll(fd, kBadRequest)) return;
  ::shutdown(fd, SHUT_WR);
  // Draining is bounded by 500 ms overall and about 1 MiB, each read being counted as a full 64
  // KiB buffer.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  std::size_t drained = 0;
  while (drained < (1 << 20)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    // Stops at the peer's end of stream or on an error.
    if (!in.Fill()) return;
    drained += 64 * 1024;
  }
}

// The caller names the address it listens on; these errors say only what went wrong there.
Error BadAddress(std::string_view address, std::string_view what) {
  return Errorf("address {} {}", Quote(address), what);
}

// IPv6 addresses get brackets, so "[::1]:8000" still splits at its last colon; port receives the
// host-order port.
std::string FormatAddress(const sockaddr_storage& ss, int* port) {
  char ip[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof(ip));
    *port = ntohs(a->sin6_port);
    return "[" + std::string(ip) + "]:" + std::to_string(*port);
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
  ::inet_ntop(AF_INET, &a->sin_addr, ip, sizeof(ip));
  *port = ntohs(a->sin_port);
  return std::string(ip) + ":" + std::to_string(*port);
}

}  // namespace

// Linear scan; the first name equal ignoring case wins, and its value is returned as a copy.
std::string ServerRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return "";
}

void Router::Exact(std::string path, Handler handler) {
  exact_.emplace_back(std::move(path), std::move(handler));
}

void Router::Prefix(std::string prefix, Handler handler) {
  prefixes_.emplace_back(std::move(prefix), std::move(handler));
}

// Exact paths are tried in registration order, so the first registration of a duplicate path wins.
void Router::Dispatch(const ServerRequest& request, ResponseWriter& w) const {
  for (const auto& [path, handler] : exact_) {
    if (request.path == path) return handler(request, w);
  }
  const Handler* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& [prefix, handler] : prefixes_) {
    // A plain string prefix: for "/api/v1/x", "/api/v1" beats "/api", and "/apix" also matches
    // "/api"; among equal lengths the earliest registered prefix wins.
    if (request.path.starts_with(prefix) && (best == nullptr || prefix.size() > best_len)) {
      best = &handler;
      best_len = prefix.size();
    }
  }
  if (best != nullptr) return (*best)(request, w);
  if (fallback_) return fallback_(request, w);
  NotFound(w);
}

void Router::Fallback(Handler handler) { fallback_ = std::move(handler); }

void NotFound(ResponseWriter& w) {
  w.SetStatus(404);
  w.AddHeader("Content-Type", "text/plain; charset=utf-8");
  w.AddHeader("X-Content-Type-Options", "nosniff");
  (void)w.Write("404 page not found\n");
}

const char* StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // Unknown codes still get a reason phrase, so the status line stays well formed.
      return "Status";
  }
}

// Shared by the server object, its accepting thread and every connection thread; a connection
// thread may outlive the server object when its handler does not return.
struct Server::State : std::enable_shared_from_this<Server::State> {
  // Owned by its connection thread; conns holds raw pointers so Shutdown can reach the fd, and
  // Serve erases the pointer under mu before the thread frees the Conn.
  struct Conn {
    int fd = -1;
    bool active = false;  // in the middle of a request (reading it, handling it, answering)
  };

  Router router;
  ServerOptions options;
  // Atomic because SetMaxKeptBody stores it while connection threads load it.
  std::atomic<std::size_t> max_kept_body{0};
  UniqueFd listen_fd;
  // Shutdown writes a byte to wake_write to end the acceptor's poll.
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::thread acceptor;
  std::string address;
  int port = 0;

  std::mutex mu;  // guards the fields below
  std::condition_variable changed;
  std::set<Conn*> conns;
  // Number of Conns whose active is true; Shutdown waits for it to reach zero.
  std::size_t active = 0;
  bool shutting_down = false;
  // Empty until the first Shutdown finishes; a second call made before then returns false.
  std::optional<bool> shutdown_result;

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the pipe, data or hang-up, ends the loop.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int fd = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors or similar: back off instead of spinning on the ready socket.
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
          pollfd wake{wake_read.get(), POLLIN, 0};
          // Waits 50 ms but still returns at once when Shutdown writes to the pipe.
          if (::poll(&wake, 1, 50) > 0) return;
        }
        continue;
      }
      // Registered before the thread starts, so Shutdown sees the connection even before it reads
      // anything.
      auto conn = std::make_unique<Conn>();
      conn->fd = fd;
      {
        std::lock_guard lock(mu);
        conns.insert(conn.get());
      }
      try {
        // The thread holds a shared_ptr to State, so State outlives the Server while a handler
        // runs; the Conn is released from conn only after the thread started.
        std::thread([self = shared_from_this(), c = conn.get()] {
          std::unique_ptr<Conn> owned(c);
          self->Serve(*owned);
        }).detach();
        (void)conn.release();
      } catch (const std::system_error&) {
        // When no thread could start, conn still owns the Conn and frees it at the end of this
        // iteration.
        std::lock_guard lock(mu);
        conns.erase(conn.get());
        ::close(fd);
      }
    }
  }

  // Marks the connection as waiting for a request; false when the server is shutting down.
  bool SetIdle(Conn& c) {
    // Called before blocking on a read; the notify lets a Shutdown waiting for active to reach
    // zero proceed.
    std::lock_guard lock(mu);
    if (c.active) {
      c.active = false;
      --active;
      changed.notify_all();
    }
    return !shutting_down;
  }

  // Under mu, so no connection becomes active once Shutdown has set shutting_down and begun
  // closing idle ones; a request read just then is dropped.
  bool SetActive(Conn& c) {
    std::lock_guard lock(mu);
    if (shutting_down) return false;
    if (!c.active) {
      c.active = true;
      ++active;
    }
    return true;
  }

  bool ShuttingDown() {
    std::lock_guard lock(mu);
    return shutting_down;
  }

  void Serve(Conn& c) {
    ConnReader in(c.fd);
    for (;;) {
      // Bytes already buffered belong to a pipelined request, so the idle state is skipped.
      if (!in.Buffered()) {
        if (!SetIdle(c) || !in.Fill()) break;
      }
      if (!SetActive(c)) break;
      ServerRequest req;
      ReadResult got = ReadHead(in, options.max_header_bytes, req);
      if (got == ReadResult::kOk) {
        // Sent only after the head has parsed, right before the body is read.
        if (EqualFold(req.Header("Expect"), "100-continue") &&
            !SendAll(c.fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
          break;
        }
        got = ReadBody(in, options.max_header_bytes, max_kept_body.load(), req);
      }
      if (got == ReadResult::kEnd) break;
      if (got == ReadResult::kBad) {
        // Marked idle first, so Shutdown does not wait on the linger.
        SetIdle(c);
        RejectAndLinger(c.fd, in);
        break;
      }
      // HTTP/1.1 stays open by default and HTTP/1.0 does not; "close" is checked before
      // "keep-alive", so a header naming both keeps the connection open.
      bool keep_alive = req.version == "HTTP/1.1";
      std::string connection = req.Header("Connection");
      if (ContainsFold(connection, "close")) keep_alive = false;
      if (ContainsFold(connection, "keep-alive")) keep_alive = true;
      // During shutdown every answer carries "Connection: close".
      if (ShuttingDown()) keep_alive = false;
      ConnWriter w(c.fd, req.method == "HEAD", keep_alive);
      router.Dispatch(req, w);
      if (!w.Finish() || !w.keep_alive()) break;
    }
    // The fd is closed under mu, so Shutdown never calls shutdown on a closed or reused descriptor
    // number.
    std::lock_guard lock(mu);
    if (c.active) --active;
    conns.erase(&c);
    ::close(c.fd);
    changed.notify_all();
  }
};

Result<std::unique_ptr<Server>> Server::Listen(std::string_view address, Router router,
                                               ServerOptions options) {
  std::string host;
  std::string port;
  // "[::1]:8000" gives host "::1" and port "8000".
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string_view::npos) {
      return Fail(BadAddress(address, "has no closing \"]\""));
    }
    host = std::string(address.substr(1, close - 1));
    std::string_view rest = address.substr(close + 1);
    if (!rest.starts_with(':')) return Fail(BadAddress(address, "has no port"));
    port = std::string(rest.substr(1));
  } else {
    // Split at the last colon: "localhost:8000" gives "localhost", and ":8000" gives an empty
    // host, which listens on every interface.
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return Fail(BadAddress(address, "has no port"));
    host = std::string(address.substr(0, colon));
    if (host.find(':') != std::string::npos) {
      return Fail(BadAddress(address, "has an IPv6 host without brackets"));
    }
    port = std::string(address.substr(colon + 1));
  }
  std::uint64_t port_number = 0;
  // An empty port fails ParseDecimal; "0" lets the system pick a free port.
  if (!ParseDecimal(port, port_number) || port_number > 65535) {
    return Fail(Errorf("port {} is not a number from 0 to 65535", Quote(port)));
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV avoids a service-name lookup; AI_PASSIVE with no host yields the wildcard
  // address.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? ErrnoText(errno) : AsciiLower(::gai_strerror(rc));
    return Fail(Errorf("cannot resolve host name {}: {}", host, why));
  }
  // A name listens on its first IPv4 address when it has one.
  const addrinfo* pick = found;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  sockaddr_storage bind_addr{};
  // Copied out before freeaddrinfo releases the list.
  std::memcpy(&bind_addr, pick->ai_addr, pick->ai_addrlen);
  socklen_t bind_len = pick->ai_addrlen;
  int family = pick->ai_family;
  ::freeaddrinfo(found);

  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fail(Error("socket: " + ErrnoText(errno)));
  // Reuse of an address whose last connections linger in TIME_WAIT; never SO_REUSEPORT, so a
  // port that something listens on stays taken.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&bind_addr), bind_len) != 0) {
    return Fail(Error("bind: " + ErrnoText(errno)));
  }
  if (::listen(fd.get(), 128) != 0) {
    return Fail(Error("listen: " + ErrnoText(errno)));
  }
  // Reads back the bound address, so with port 0 Address and Port report the port actually chosen.
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof(bound);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return Fail(Error("pipe: " + ErrnoText(errno)));

  auto state = std::make_shared<State>();
  state->router = std::move(router);
  state->options = options;
  state->max_kept_body = options.max_kept_body;
  state->listen_fd = std::move(fd);
  state->wake_read = UniqueFd(wake[0]);
  state->wake_write = UniqueFd(wake[1]);
  state->address = FormatAddress(bound, &state->port);
  try {
    // The acceptor holds a raw pointer; Shutdown joins it while the Server still holds state_.
    state->acceptor = std::thread([s = state.get()] { s->AcceptLoop(); });
  } catch (const std::system_error& e) {
    return Fail(Error("start server thread: " + AsciiLower(e.what())));
  }
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

// Zero grace: idle connections are closed, active ones are shut down at once, and connection
// threads are not waited for.
Server::~Server() { Shutdown(Duration::zero()); }

std::string Server::Address() const { return state_->address; }

int Server::Port() const { return state_->port; }

void Server::SetMaxKeptBody(std::size_t bytes) { state_->max_kept_body = bytes; }

bool Server::Shutdown(Duration grace) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    // Later calls return the first call's result without doing anything.
    if (s.shutting_down) return s.shutdown_result.value_or(false);
    s.shutting_down = true;
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  char b = 1;
  (void)!::write(s.wake_write.get(), &b, 1);
  if (s.acceptor.joinable()) s.acceptor.join();
  // Closed only after the acceptor is joined, so accept4 never runs on a closed descriptor.
  s.listen_fd.reset();

  std::unique_lock lock(s.mu);
  // Nothing is lost by closing a connection that waits for a request.
  for (State::Conn* c : s.conns) {
    // Only idle connections at first; active ones get the grace period.
    if (!c->active) ::shutdown(c->fd, SHUT_RDWR);
  }
  // active drops in SetIdle and when a connection thread ends, and both notify.
  bool done = s.changed.wait_until(lock, deadline, [&] { return s.active == 0; });
  if (!done) {
    // Shutting the sockets makes blocked reads and writes in those threads fail; each thread still
    // closes its own descriptor.
    for (State::Conn* c : s.conns) ::shutdown(c->fd, SHUT_RDWR);
  }
  s.shutdown_result = done;
  return done;
}

bool Server::WaitForConnections(Duration limit) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  // conns empties as each connection thread reaches its final cleanup in Serve.
  return s.changed.wait_for(lock, limit, [&] { return s.conns.empty(); });
}

}  // namespace tolvane::base::http
