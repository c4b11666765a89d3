#include "fakes/fake_platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/http_server.h"

namespace tolvane::fakes {

namespace {

// Folds ASCII letters only and ignores locale, so "Content-TYPE" equals "content-type" while other
// bytes must match exactly.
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

// Answers are shared, not copied, with the connections that send them: a generated answer may be
// tens of MB.
using SharedResponse = std::shared_ptr<const ScriptedResponse>;

struct RouteEntry {
  std::string method;
  std::string path;
  bool prefix = false;
  SharedResponse response;
};

}  // namespace

// Returns every value of a repeated header, in the order it was received.
std::vector<std::string> RecordedRequest::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) out.push_back(v);
  }
  return out;
}

// Gives the first match, or "" when the header is absent; HasHeader tells an empty value apart
// from a missing one.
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
  // What the handler shares with the server's connection threads.
  struct Script {
    mutable std::mutex mu;  // guards the fields below
    SharedResponse fallback = std::make_shared<const ScriptedResponse>();
    std::vector<RouteEntry> routes;
    std::vector<RecordedRequest> requests;

    // Caller holds mu.
    SharedResponse Pick(const std::string& method, const std::string& path) const {
      for (const auto& r : routes) {
        if (!r.prefix && r.method == method && r.path == path) return r.response;
      }
      for (const auto& r : routes) {
        if (r.prefix && r.method == method && path.starts_with(r.path)) return r.response;
      }
      return fallback;
    }
  };

  // Shared so that the router's lambda holds the Script independently of Impl's lifetime.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<base::http::Server> server;
  int port = 0;
  bool stopped = false;

  // A later route for the same method and path replaces the earlier one.
  void AddRoute(RouteEntry route) {
    std::lock_guard lock(script->mu);
    for (auto& r : script->routes) {
      // The prefix flag is part of the match, so an exact route and a prefix route on the same
      // path are kept side by side.
      if (r.method == route.method && r.path == route.path && r.prefix == route.prefix) {
        r = std::move(route);
        return;
      }
    }
    script->routes.push_back(std::move(route));
  }

  static void Handle(Script& script, const base::http::ServerRequest& in,
                     base::http::ResponseWriter& w) {
    RecordedRequest req;
    req.method = in.method;
    req.path = in.path;
    req.raw_query = in.raw_query;
    req.headers = in.headers;
    req.body = in.body;
    req.body_size = in.body_size;
    req.body_truncated = in.body_truncated;
    SharedResponse r;
    {
      std::lock_guard lock(script.mu);
      r = script.Pick(req.method, req.path);
      // An echoed or generated body goes into a fresh copy so the shared response never changes.
      // make_body runs while mu is held, so it must not call FakePlatform methods that lock mu.
      if (r->echo_body || r->make_body) {
        auto echo = std::make_shared<ScriptedResponse>(*r);
        echo->body = r->make_body ? r->make_body(req) : req.body;
        r = std::move(echo);
      }
      script.requests.push_back(std::move(req));
    }
    // Runs after the lock is released, so a long write blocks neither other handlers nor
    // Requests().
    Respond(*r, w);
  }

  static void Endless(const ScriptedResponse& r, base::http::ResponseWriter& w);
  static void Slow(const ScriptedResponse& r, base::http::ResponseWriter& w);

  static void Respond(const ScriptedResponse& r, base::http::ResponseWriter& w) {
    // 1xx, 204 and 304 answers get no automatic Content-Type or Content-Length.
    bool no_body = r.status < 200 || r.status == 204 || r.status == 304;
    bool cut = r.stream_bytes > 0 && r.cut_after_bytes;
    // For a cut answer the full length is declared but only half is sent before the connection
    // closes; stream_bytes = 1000 declares 1000 and sends 500.
    if (cut) w.CloseConnection();
    w.SetStatus(r.status);
    bool has_type = false;
    // A Content-Type given in headers takes precedence over the content_type field.
    for (const auto& [n, v] : r.headers) has_type = has_type || EqualFold(n, "Content-Type");
    if (!r.content_type.empty() && !has_type && !no_body) {
      w.AddHeader("Content-Type", r.content_type);
    }
    bool has_length = false;
    for (const auto& [n, v] : r.headers) {
      has_length = has_length || EqualFold(n, "Content-Length");
      w.AddHeader(n, v);
    }
    if (!r.endless_fill.empty()) {
      Endless(r, w);
      return;
    }
    if (!r.slow_fill.empty()) {
      Slow(r, w);
      return;
    }
    if (r.stream_bytes == 0) {
      // Declared where the server would put it, so the body goes out as it is, not copied into
      // the server's buffer first.
      if (!no_body && !has_length) w.AddHeader("Content-Length", std::to_string(r.body.size()));
      (void)w.Write(r.body);
      return;
    }
    if (!no_body) w.AddHeader("Content-Length", std::to_string(r.stream_bytes));
    std::uint64_t to_send = cut ? r.stream_bytes / 2 : r.stream_bytes;
    // One shared 64 KiB block of 'x' is sliced per write, and sending stops as soon as a write
    // fails.
    static const std::string chunk(64 * 1024, 'x');
    while (to_send > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to_send, chunk.size()));
      if (!w.Write(std::string_view(chunk).substr(0, n))) return;
      to_send -= n;
    }
  }
};

// Writes until a write fails: the client hung up, or the fake stopped.
void FakePlatform::Impl::Endless(const ScriptedResponse& r, base::http::ResponseWriter& w) {
  w.CloseConnection();
  // A huge declared length keeps the client reading; the fill is repeated until the block holds at
  // least 64 KiB, and the body goes out first.
  w.AddHeader("Content-Length", "1000000000000000");
  std::string block;
  while (block.size() < 64 * 1024) block += r.endless_fill;
  if (!w.Write(r.body)) return;
  while (w.Write(block)) {
  }
}

// Writes a byte at a time until a write fails: the client hung up, or the fake stopped.
void FakePlatform::Impl::Slow(const ScriptedResponse& r, base::http::ResponseWriter& w) {
  w.CloseConnection();
  // The declared length is the body plus 1 MiB. At one byte every 10 ms, finishing would take
  // about 10486 seconds, so the client or Stop ends it first.
  w.AddHeader("Content-Length", std::to_string(r.body.size() + (1 << 20)));
  if (!w.Write(r.body)) return;
  // The index wraps around slow_fill, which Respond only passes here when it is not empty.
  for (std::size_t i = 0;; i = (i + 1) % r.slow_fill.size()) {
    if (!w.Write(std::string_view(r.slow_fill).substr(i, 1))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FakePlatform::FakePlatform() : FakePlatform(0) {}

// Port 0 lets the system choose a port, and the real port is read back after Listen; if Listen
// fails, the constructor throws with the error text.
FakePlatform::FakePlatform(int port) : impl_(std::make_unique<Impl>()) {
  base::http::Router router;
  router.Fallback(
      [script = impl_->script](const base::http::ServerRequest& req,
                               base::http::ResponseWriter& w) { Impl::Handle(*script, req, w); });
  auto server = base::http::Server::Listen(fmt::format("127.0.0.1:{}", port), std::move(router),
                                           {.max_kept_body = kDefaultMaxRecordedBody});
  if (!server) throw std::runtime_error(server.error().text());
  impl_->server = std::move(*server);
  impl_->port = impl_->server->Port();
}

FakePlatform::~FakePlatform() { Stop(); }

void FakePlatform::Stop() {
  // The flag makes a second call do nothing, such as the destructor's after an explicit Stop.
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->server->Shutdown(base::Duration::zero());
  // Every socket is closed now; the handlers return as soon as their writes fail.
  impl_->server->WaitForConnections(std::chrono::seconds(10));
}

int FakePlatform::Port() const { return impl_->port; }

std::string FakePlatform::BaseURL() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port);
}

void FakePlatform::SetDefault(ScriptedResponse r) {
  std::lock_guard lock(impl_->script->mu);
  impl_->script->fallback = std::make_shared<const ScriptedResponse>(std::move(r));
}

void FakePlatform::Route(std::string method, std::string path, ScriptedResponse r) {
  impl_->AddRoute({std::move(method), std::move(path), false,
                   std::make_shared<const ScriptedResponse>(std::move(r))});
}

void FakePlatform::RoutePrefix(std::string method, std::string prefix, ScriptedResponse r) {
  impl_->AddRoute({std::move(method), std::move(prefix), true,
                   std::make_shared<const ScriptedResponse>(std::move(r))});
}

void FakePlatform::SetMaxRecordedBody(std::size_t bytes) { impl_->server->SetMaxKeptBody(bytes); }

// Returns a copy taken under the lock, so the caller can iterate while handlers keep appending.
std::vector<RecordedRequest> FakePlatform::Requests() const {
  std::lock_guard lock(impl_->script->mu);
  return impl_->script->requests;
}

RecordedRequest FakePlatform::Last() const {
  std::lock_guard lock(impl_->script->mu);
  // With no requests logged, this returns a default RecordedRequest instead of failing.
  return impl_->script->requests.empty() ? RecordedRequest{} : impl_->script->requests.back();
}

// Clears only the request log; routes and the fallback stay as they are.
void FakePlatform::Clear() {
  std::lock_guard lock(impl_->script->mu);
  impl_->script->requests.clear();
}

}  // namespace tolvane::fakes
