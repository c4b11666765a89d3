#include "fakes/fake_platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tolvane::fakes {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ContainsFold(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (EqualFold(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* Reason(int status) {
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
      return "Status";
  }
}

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

// Buffered reads from a connected socket.
class SocketReader {
 public:
  explicit SocketReader(int fd) : fd_(fd) {}

  // One line without its CR LF; false at end of stream or when the line exceeds max.
  bool ReadLine(std::string& line, std::size_t max = 64 * 1024) {
    line.clear();
    for (;;) {
      if (pos_ == len_ && !Fill()) return false;
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      std::size_t take = nl ? static_cast<const char*>(nl) - start + 1 : len_ - pos_;
      line.append(start, take);
      pos_ += take;
      if (nl) break;
      if (line.size() > max) return false;
    }
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() <= max;
  }

  // Exactly n bytes, handed to sink piece by piece; false when the stream ends first.
  bool ReadN(std::uint64_t n, const std::function<void(std::string_view)>& sink) {
    while (n > 0) {
      if (pos_ == len_ && !Fill()) return false;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
      sink(std::string_view(buf_ + pos_, take));
      pos_ += take;
      n -= take;
    }
    return true;
  }

 private:
  bool Fill() {
    for (;;) {
      ssize_t n = ::recv(fd_, buf_, sizeof(buf_), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  char buf_[64 * 1024];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

bool ParseHex(std::string_view s, std::uint64_t& out) {
  auto semi = s.find(';');
  if (semi != std::string_view::npos) s = s.substr(0, semi);
  s = TrimBlanks(s);
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && ptr == s.data() + s.size();
}

struct RouteEntry {
  std::string method;
  std::string path;
  bool prefix = false;
  ScriptedResponse response;
};

}  // namespace

std::vector<std::string> RecordedRequest::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) out.push_back(v);
  }
  return out;
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return EqualFold(h.first, name); });
}

struct FakePlatform::Impl {
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  int listen_fd = -1;
  int wake[2] = {-1, -1};
  int port = 0;
  std::thread acceptor;
  bool stopped = false;

  mutable std::mutex mu;  // guards the fields below
  ScriptedResponse fallback;
  std::vector<RouteEntry> routes;
  std::vector<RecordedRequest> requests;
  std::size_t max_recorded_body = kDefaultMaxRecordedBody;

  std::mutex conns_mu;
  std::list<std::unique_ptr<Conn>> conns;

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(conns_mu);
      Reap();
      auto conn = std::make_unique<Conn>();
      conn->fd = fd;
      Conn* raw = conn.get();
      conn->thread = std::thread([this, raw] {
        Serve(raw->fd);
        // Closing is left to whoever joins the thread, so the number cannot be reused while
        // Stop may still shut it down.
        ::shutdown(raw->fd, SHUT_RDWR);
        raw->done = true;
      });
      conns.push_back(std::move(conn));
    }
  }

  // Joins finished connection threads. Caller holds conns_mu.
  void Reap() {
    for (auto it = conns.begin(); it != conns.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        ::close((*it)->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Serve(int fd) {
    SocketReader in(fd);
    for (;;) {
      RecordedRequest req;
      std::string version;
      if (!ReadHead(in, req, version)) return;
      bool keep_alive = version == "HTTP/1.1";
      std::string connection = req.Header("Connection");
      if (ContainsFold(connection, "close")) keep_alive = false;
      if (ContainsFold(connection, "keep-alive")) keep_alive = true;
      if (EqualFold(req.Header("Expect"), "100-continue") &&
          !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return;
      }
      if (!ReadBody(in, req)) return;
      ScriptedResponse resp;
      {
        std::lock_guard lock(mu);
        resp = Pick(req.method, req.path);
        requests.push_back(req);
      }
      if (!Respond(fd, req.method, resp, keep_alive)) return;
      if (!keep_alive) return;
    }
  }

  bool ReadHead(SocketReader& in, RecordedRequest& req, std::string& version) {
    std::string line;
    do {
      if (!in.ReadLine(line)) return false;
    } while (line.empty());
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    req.method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    version = line.substr(sp2 + 1);
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    std::size_t total = 0;
    for (;;) {
      if (!in.ReadLine(line)) return false;
      if (line.empty()) return true;
      total += line.size();
      if (total > (1 << 20)) return false;
      if ((line[0] == ' ' || line[0] == '\t') && !req.headers.empty()) {
        req.headers.back().second += " " + std::string(TrimBlanks(line));
        continue;
      }
      auto colon = line.find(':');
      if (colon == std::string::npos) return false;
      req.headers.emplace_back(line.substr(0, colon),
                               std::string(TrimBlanks(std::string_view(line).substr(colon + 1))));
    }
  }

  bool ReadBody(SocketReader& in, RecordedRequest& req) {
    std::size_t limit;
    {
      std::lock_guard lock(mu);
      limit = max_recorded_body;
    }
    auto keep = [&](std::string_view piece) {
      req.body_size += piece.size();
      if (req.body_truncated) return;
      if (req.body.size() + piece.size() > limit) {
        req.body_truncated = true;
        std::string().swap(req.body);
        return;
      }
      req.body.append(piece);
    };
    if (ContainsFold(req.Header("Transfer-Encoding"), "chunked")) {
      std::string line;
      for (;;) {
        std::uint64_t size = 0;
        if (!in.ReadLine(line) || !ParseHex(line, size)) return false;
        if (size == 0) break;
        if (!in.ReadN(size, keep) || !in.ReadLine(line) || !line.empty()) return false;
      }
      do {  // trailers
        if (!in.ReadLine(line)) return false;
      } while (!line.empty());
      return true;
    }
    std::string length = req.Header("Content-Length");
    if (length.empty()) return true;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    if (ec != std::errc() || ptr != length.data() + length.size()) return false;
    return in.ReadN(n, keep);
  }

  // A later route for the same method and path replaces the earlier one.
  void AddRoute(RouteEntry route) {
    std::lock_guard lock(mu);
    for (auto& r : routes) {
      if (r.method == route.method && r.path == route.path && r.prefix == route.prefix) {
        r = std::move(route);
        return;
      }
    }
    routes.push_back(std::move(route));
  }

  // Caller holds mu.
  ScriptedResponse Pick(const std::string& method, const std::string& path) const {
    for (const auto& r : routes) {
      if (!r.prefix && r.method == method && r.path == path) return r.response;
    }
    for (const auto& r : routes) {
      if (r.prefix && r.method == method && path.starts_with(r.path)) return r.response;
    }
    return fallback;
  }

  static bool Respond(int fd, const std::string& method, const ScriptedResponse& r,
                      bool& keep_alive) {
    bool no_body = r.status < 200 || r.status == 204 || r.status == 304;
    bool head_only = method == "HEAD";
    std::uint64_t length = r.stream_bytes > 0 ? r.stream_bytes : r.body.size();
    bool cut = r.stream_bytes > 0 && r.cut_after_bytes;
    if (cut) keep_alive = false;

    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, Reason(r.status));
    bool has_type = false;
    for (const auto& [n, v] : r.headers) has_type = has_type || EqualFold(n, "Content-Type");
    if (!r.content_type.empty() && !has_type && !no_body) {
      head += fmt::format("Content-Type: {}\r\n", r.content_type);
    }
    for (const auto& [n, v] : r.headers) head += fmt::format("{}: {}\r\n", n, v);
    if (!no_body) head += fmt::format("Content-Length: {}\r\n", length);
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    if (!SendAll(fd, head)) return false;
    if (no_body || head_only) return true;
    if (r.stream_bytes == 0) return SendAll(fd, r.body);

    std::uint64_t to_send = cut ? length / 2 : length;
    static const std::string chunk(64 * 1024, 'x');
    while (to_send > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to_send, chunk.size()));
      if (!SendAll(fd, std::string_view(chunk).substr(0, n))) return false;
      to_send -= n;
    }
    return true;
  }
};

FakePlatform::FakePlatform() : FakePlatform(0) {}

FakePlatform::FakePlatform(int port) : impl_(std::make_unique<Impl>()) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(fmt::format("socket: {}", std::strerror(errno)));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    throw std::runtime_error(fmt::format("listen on 127.0.0.1:{}: {}", port, std::strerror(err)));
  }
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) {
    ::close(fd);
    throw std::runtime_error(fmt::format("pipe: {}", std::strerror(errno)));
  }
  impl_->acceptor = std::thread([this] { impl_->AcceptLoop(); });
}

FakePlatform::~FakePlatform() { Stop(); }

void FakePlatform::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  char b = 1;
  (void)!::write(impl_->wake[1], &b, 1);
  impl_->acceptor.join();
  std::lock_guard lock(impl_->conns_mu);
  for (auto& c : impl_->conns) ::shutdown(c->fd, SHUT_RDWR);
  for (auto& c : impl_->conns) {
    c->thread.join();
    ::close(c->fd);
  }
  impl_->conns.clear();
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

int FakePlatform::Port() const { return impl_->port; }

std::string FakePlatform::BaseURL() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port);
}

void FakePlatform::SetDefault(ScriptedResponse r) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(r);
}

void FakePlatform::Route(std::string method, std::string path, ScriptedResponse r) {
  impl_->AddRoute({std::move(method), std::move(path), false, std::move(r)});
}

void FakePlatform::RoutePrefix(std::string method, std::string prefix, ScriptedResponse r) {
  impl_->AddRoute({std::move(method), std::move(prefix), true, std::move(r)});
}

void FakePlatform::SetMaxRecordedBody(std::size_t bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->max_recorded_body = bytes;
}

std::vector<RecordedRequest> FakePlatform::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

RecordedRequest FakePlatform::Last() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.empty() ? RecordedRequest{} : impl_->requests.back();
}

void FakePlatform::Clear() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace tolvane::fakes
