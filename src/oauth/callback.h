#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/http_server.h"
#include "base/time.h"

namespace tolvane::oauth {

// The loopback server that receives the browser's redirect after authorization. Every request
// on the redirect URL's path is answered with the same short plain-text page and its code,
// state and error go to a one-slot queue; Wait takes the one that carries the expected state.
class CallbackServer {
 public:
  // Shuts the server down if Wait has not.
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Waits up to timeout for a callback with exactly the expected state; callbacks with another
  // state (another page or process on this machine) are answered and ignored. Shuts the server
  // down before it returns, in every case. Errors: "authorization cancelled or timed out: timed
  // out after 3m0s waiting for the authorization", "authorization failed: %s" (the callback's
  // "error"), "authorization callback missing code".
  base::Result<std::string> Wait(base::Duration timeout, const std::string& expected_state);
  // Shuts the server down: no new connection is accepted, and nothing keeps it beyond 2
  // seconds. Only the first call does anything.
  void Close();

  // The address the server listens on ("127.0.0.1:8000").
  std::string Address() const;

 private:
  struct Results;  // the one-slot queue shared with the request handlers
  friend base::Result<std::unique_ptr<CallbackServer>> StartCallbackServer(
      const std::string& redirect_url);
  CallbackServer(std::unique_ptr<base::http::Server> server, std::shared_ptr<Results> results);

  std::unique_ptr<base::http::Server> server_;
  std::shared_ptr<Results> results_;
  std::once_flag once_;
};

// Whether a redirect URL can be stored and registered: it must parse ("parse redirect url: %w")
// and carry no user information ("redirect url %q carries user information; give only a host
// and port", the URL shown without it).
base::Status CheckRedirectURL(const std::string& redirect_url);

// Starts the callback server on the host and port of an http redirect URL whose host is a
// loopback address (127.0.0.0/8, ::1 or localhost); the redirect URL's path ("/" when empty) is
// served, a path ending in "/" with everything below it, and every other path gets 404. Returns
// once the socket listens. Errors: those of CheckRedirectURL, "redirect url must use http",
// a redirect host that is not a loopback address, "listen on redirect host %s: %w".
base::Result<std::unique_ptr<CallbackServer>> StartCallbackServer(const std::string& redirect_url);

// Asks the desktop's URL opener (`open` on macOS, `xdg-open` elsewhere) to show an absolute http
// or https URL, without a shell and without waiting for it; anything else is refused. Reports
// only a failure to start the opener.
base::Status OpenBrowser(const std::string& url);

}  // namespace tolvane::oauth
