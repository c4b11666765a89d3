#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace tolvane::base::http {

// One request as the server read it.
struct ServerRequest {
  std::string method;     // "GET"
  std::string target;     // the request target as sent: "/callback?code=x"
  std::string path;       // the target before "?", raw (not decoded)
  std::string raw_query;  // after "?", raw; empty when none
  std::string version;    // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
  std::string body;             // the whole body (chunked bodies de-chunked); empty when not kept
  std::uint64_t body_size = 0;  // bytes the body had, also when it was not kept
  bool body_truncated = false;  // the body was larger than the server keeps

  // The first value of the header, case-insensitive; "" if none.
  std::string Header(std::string_view name) const;
};

// The answer to one request. Headers go out in the order added. Without a Content-Length of the
// handler's own, what the handler writes is gathered and sent with its length when the handler
// returns; with one, the head goes out at the first Write and the body streams.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Before the head is sent; 200 by default.
  virtual void SetStatus(int status) = 0;
  virtual void AddHeader(std::string name, std::string value) = 0;
  // Body bytes. Fails once the connection is gone or past a declared Content-Length.
  virtual Status Write(std::string_view data) = 0;
  // The connection ends after this answer ("Connection: close"); an answer that declared more
  // bytes than were written is thereby cut short.
  virtual void CloseConnection() = 0;
};

using Handler = std::function<void(const ServerRequest&, ResponseWriter&)>;

// Chooses a handler by the raw request path: an exact path first, else the longest matching
// prefix, else the fallback, by default a plain 404 "404 page not found\n".
class Router {
 public:
  void Exact(std::string path, Handler handler);
  void Prefix(std::string prefix, Handler handler);
  // For every request no path matches, including targets that are not paths at all
  // (a proxy's "http://host/x").
  void Fallback(Handler handler);
  void Dispatch(const ServerRequest& request, ResponseWriter& w) const;

 private:
  std::vector<std::pair<std::string, Handler>> exact_;
  std::vector<std::pair<std::string, Handler>> prefixes_;
  Handler fallback_;
};

// The standard answer to a path nobody serves.
void NotFound(ResponseWriter& w);
// The reason phrase of a status ("Not Found"); "Status" for one without a phrase here.
const char* StatusText(int status);

struct ServerOptions {
  // Request line and headers together; a longer head gets 400 and the connection closes.
  std::size_t max_header_bytes = 1 << 20;
  // Body bytes beyond this are read and counted but not kept.
  std::size_t max_kept_body = 8 << 20;
};

// A small HTTP/1.1 server: one thread accepts, each connection is served on a thread of its own
// (keep-alive, chunked request bodies, "Expect: 100-continue"). A malformed or oversized request
// head gets 400 and the connection closes. Shutdown never waits on a connection that is not in
// the middle of a request, and never past its grace period on one that is.
class Server {
 public:
  // Listens on "host:port" ("127.0.0.1:8000", "[::1]:0", "localhost:8000"; port 0 picks a free
  // one; an empty host listens on every interface) and starts serving. The address is reused
  // at once after an earlier server (SO_REUSEADDR), but never shared with one still listening.
  // Errors say what failed and leave naming the address to the caller:
  // `bind: address already in use`, `address "127.0.0.1" has no port`.
  static Result<std::unique_ptr<Server>> Listen(std::string_view address, Router router,
                                                ServerOptions options = {});
  ~Server();  // Shutdown(0)
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound address: "127.0.0.1:43127", "[::1]:8000".
  std::string Address() const;
  int Port() const;
  // Body bytes beyond this are counted but not kept, from the next request on.
  void SetMaxKeptBody(std::size_t bytes);

  // Stops accepting (the listening socket is closed before this returns), closes every
  // connection that is not in the middle of a request (silent ones and idle keep-alive ones),
  // lets requests in progress finish until grace has passed, then closes what is left. Returns
  // true when every connection had ended by itself. A handler that does not return is not
  // waited for beyond grace. Later calls return at once.
  bool Shutdown(Duration grace);
  // After Shutdown: waits up to limit for every connection thread to end (its handler
  // returned); true when none is left.
  bool WaitForConnections(Duration limit);

 private:
  struct State;
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tolvane::base::http
