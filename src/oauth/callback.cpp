#include "oauth/callback.h"

#include <chrono>
#include <condition_variable>
#include <optional>
#include <utility>

#include "base/process.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"

namespace tolvane::oauth {

using base::Error;

namespace {

constexpr std::string_view kPage = "Authorization received. You can return to the terminal.\n";
constexpr auto kShutdownGrace = std::chrono::seconds(2);

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

// What one callback request carried; an absent parameter is empty.
struct callbackResult {
  std::string code;
  std::string state;
  std::string err;
};

// The host part of a bound "host:port" address.
std::string_view HostOf(std::string_view address) { return address.substr(0, address.rfind(':')); }

}  // namespace

struct CallbackServer::Results {
  std::mutex mu;
  std::condition_variable changed;
  std::optional<callbackResult> slot;
  bool closed = false;

  // Waits while the slot is full; false (nothing queued) once the server is closing, so that no
  // handler outlives the shutdown waiting here.
  bool Put(callbackResult r) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return closed || !slot; });
    if (closed) return false;
    slot = std::move(r);
    changed.notify_all();
    return true;
  }

  // The next entry, or nothing once deadline has passed or the server is closed.
  std::optional<callbackResult> Take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu);
    changed.wait_until(lock, deadline, [&] { return closed || slot.has_value(); });
    std::optional<callbackResult> r = std::exchange(slot, std::nullopt);
    changed.notify_all();
    return r;
  }

  // Wakes every waiting handler; what nobody took is dropped with the server.
  void Close() {
    std::lock_guard lock(mu);
    closed = true;
    slot.reset();
    changed.notify_all();
  }
};

CallbackServer::CallbackServer(std::unique_ptr<base::http::Server> server,
                               std::shared_ptr<Results> results)
    : server_(std::move(server)), results_(std::move(results)) {}

CallbackServer::~CallbackServer() { Close(); }

std::string CallbackServer::Address() const { return server_->Address(); }

void CallbackServer::Close() {
  std::call_once(once_, [this] {
    results_->Close();
    server_->Shutdown(kShutdownGrace);
  });
}

base::Result<std::string> CallbackServer::Wait(base::Duration timeout,
                                               const std::string& expected_state) {
  struct CloseOnReturn {
    CallbackServer* server;
    ~CloseOnReturn() { server->Close(); }
  } close_on_return{this};

  // A time-out too large to add to the clock waits as good as forever.
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  const auto deadline =
      timeout >= room
          ? std::chrono::steady_clock::time_point::max()
          : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  for (;;) {
    std::optional<callbackResult> r = results_->Take(deadline);
    if (!r) {
      return base::Fail(Error::Wrap("authorization cancelled or timed out",
                                    Error(base::TimedOutText(timeout, "the authorization"))));
    }
    // Only the browser that was sent to authorize knows the state; anything else that reaches
    // the port can neither end the login nor hand it a code.
    if (r->state != expected_state) continue;
    if (!r->err.empty()) return base::Fail(base::Errorf("authorization failed: {}", r->err));
    if (r->code.empty()) return base::Fail("authorization callback missing code");
    return r->code;
  }
}

namespace {

base::Result<base::Url> ParseRedirectURL(const std::string& redirect_url) {
  auto url = base::Url::Parse(redirect_url);
  if (!url) return base::Fail(Error::Wrap("parse redirect url", url.error()));
  // The callback listens on a host and port; a user and password there mean nothing, and would
  // be sent in the registration and shown in the authorization URL.
  if (!url->userinfo.empty()) {
    return base::Fail(
        base::Errorf("redirect url {} carries user information; give only a host and port",
                     base::Quote(base::RedactedURL(redirect_url))));
  }
  return url;
}

}  // namespace

base::Status CheckRedirectURL(const std::string& redirect_url) {
  auto url = ParseRedirectURL(redirect_url);
  if (!url) return base::Fail(url.error());
  return {};
}

base::Result<std::unique_ptr<CallbackServer>> StartCallbackServer(const std::string& redirect_url) {
  auto url = ParseRedirectURL(redirect_url);
  if (!url) return base::Fail(url.error());
  if (url->scheme != "http") return base::Fail("redirect url must use http");
  // The one place this program accepts connections stays on this machine.
  if (!base::IsLoopbackHost(url->host)) {
    return base::Fail(base::Errorf(
        "redirect url host {} is not a loopback address; use 127.0.0.1, [::1] or localhost",
        base::Quote(url->host)));
  }
  const std::string path = url->path.empty() ? "/" : url->path;
  const std::string host_port = url->Authority();

  auto results = std::make_shared<CallbackServer::Results>();
  base::http::Handler handler = [results](const base::http::ServerRequest& req,
                                          base::http::ResponseWriter& w) {
    base::Query query = base::ParseQueryLax(req.raw_query);
    auto first = [&](const char* key) {
      auto it = query.find(key);
      return it == query.end() || it->second.empty() ? std::string() : it->second.front();
    };
    results->Put({.code = first("code"), .state = first("state"), .err = first("error")});
    // The browser is never told the outcome.
    w.AddHeader("Content-Type", "text/plain; charset=utf-8");
    (void)w.Write(kPage);
  };
  base::http::Router router;
  if (path.ends_with('/')) {
    router.Prefix(path, std::move(handler));
  } else {
    router.Exact(path, std::move(handler));
  }
  // A browser never sends a body here; one that arrives is read past, not kept.
  auto server = base::http::Server::Listen(host_port, std::move(router), {.max_kept_body = 0});
  if (!server) {
    return base::Fail(Error::Wrap("listen on redirect host " + host_port, server.error()));
  }
  // A name must resolve to this machine too.
  if (!base::IsLoopbackHost(HostOf((*server)->Address()))) {
    (*server)->Shutdown(base::Duration::zero());
    return base::Fail(
        base::Errorf("redirect url host {} is not a loopback address ({}); use "
                     "127.0.0.1, [::1] or localhost",
                     base::Quote(url->host), (*server)->Address()));
  }
  return std::unique_ptr<CallbackServer>(
      new CallbackServer(std::move(*server), std::move(results)));
}

base::Status OpenBrowser(const std::string& url) {
  auto parsed = base::Url::Parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) {
    return base::Fail(base::Errorf(
        "refusing to open {} in the browser; only absolute http and https urls are opened",
        base::Quote(url)));
  }
  return base::StartDetached(kOpener, {url});
}

}  // namespace tolvane::oauth
