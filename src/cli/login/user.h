#pragma once

// The login provider of the user identity: the OAuth authorization-code grant with PKCE for a
// person at a desktop.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "base/io.h"
#include "base/log.h"
#include "base/time.h"
#include "cli/login/provider.h"

namespace tolvane::cli {

// A started callback server as the login sees it: one operation, which waits for the callback
// carrying the expected state and shuts the server down before it returns. Dropping it shuts the
// server down too.
class authorizationCallback {
 public:
  virtual ~authorizationCallback() = default;
  virtual base::Result<std::string> Wait(base::Duration timeout,
                                         const std::string& expected_state) = 0;
};

// Starts a callback server on a redirect URL.
using callbackStarter =
    std::function<base::Result<std::unique_ptr<authorizationCallback>>(const std::string&)>;

// The starter the program always uses: oauth::StartCallbackServer, its error unchanged.
base::Result<std::unique_ptr<authorizationCallback>> startDefaultCallbackServer(
    const std::string& redirect_url);

class userAuthProvider : public authProvider {
 public:
  using openBrowserFunc = std::function<base::Status(const std::string& url)>;

  // The collaborators must outlive the provider. A null authorization_url_writer prints nothing; an
  // empty starter means startDefaultCallbackServer.
  userAuthProvider(base::http::Client* http_client, base::Logger* logger,
                   openBrowserFunc open_browser, base::Writer* authorization_url_writer,
                   callbackStarter start_callback_server)
      : http_client_(http_client),
        logger_(logger),
        open_browser_(std::move(open_browser)),
        authorization_url_writer_(authorization_url_writer),
        start_callback_server_(std::move(start_callback_server)) {}

  base::Result<std::string> Login(config::Profile& profile, const authCommandOptions& options,
                                  authLoginOutcome& outcome) override;
  base::Result<std::string> Logout(config::Profile& profile,
                                   const authCommandOptions& options) override;
  base::Result<authStatusView> Status(config::Profile profile,
                                      const authCommandOptions& options) override;

 private:
  base::http::Client* http_client_;
  base::Logger* logger_;
  openBrowserFunc open_browser_;
  base::Writer* authorization_url_writer_;
  callbackStarter start_callback_server_;
};

}  // namespace tolvane::cli
