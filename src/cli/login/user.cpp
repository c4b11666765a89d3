#include "cli/login/user.h"

#include <fmt/format.h>

#include "base/secret.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "oauth/callback.h"
#include "oauth/discovery.h"
#include "oauth/tokens.h"

namespace tolvane::cli {

namespace {

constexpr const char* kUrlPrompt = "Open this URL and finish authorization:\n{}\n";

// The oauth callback server behind the login's own view of it; dropping it shuts the server
// down, so a login that fails before it waits leaves no port open.
class callbackServerAdapter : public authorizationCallback {
 public:
  explicit callbackServerAdapter(std::unique_ptr<oauth::CallbackServer> server)
      : server_(std::move(server)) {}
  base::Result<std::string> Wait(base::Duration timeout,
                                 const std::string& expected_state) override {
    return server_->Wait(timeout, expected_state);
  }

 private:
  std::unique_ptr<oauth::CallbackServer> server_;
};

}  // namespace

base::Result<std::unique_ptr<authorizationCallback>> startDefaultCallbackServer(
    const std::string& redirect_url) {
  auto server = oauth::StartCallbackServer(redirect_url);
  if (!server) return base::Fail(server.error());
  return std::unique_ptr<authorizationCallback>(
      std::make_unique<callbackServerAdapter>(std::move(*server)));
}

// A user login records no credentials of its own and keeps nothing outside the profile: the
// outcome stays as it is.
base::Result<std::string> userAuthProvider::Login(config::Profile& profile,
                                                  const authCommandOptions& options,
                                                  authLoginOutcome&) {
  logger_->Info("user auth login started", {{"profile", profile.Name}});
  config::UserIdentity& user = profile.Identities.User;
  if (user.RegistrationEndpoint.empty() || user.AuthorizationEndpoint.empty() ||
      user.TokenEndpoint.empty() || user.RedirectURL.empty()) {
    return base::Fail("user identity is not configured; run `tolvane config add` first");
  }
  // The endpoints may have been written into the profile by hand: the one the browser is sent to
  // is held to the same rule as the ones the program calls itself.
  const std::string source = fmt::format("profile {}", base::Quote(profile.Name));
  for (auto [key, endpoint] : {std::pair{"registration_endpoint", &user.RegistrationEndpoint},
                               std::pair{"authorization_endpoint", &user.AuthorizationEndpoint},
                               std::pair{"token_endpoint", &user.TokenEndpoint}}) {
    if (auto st = oauth::CheckEndpoint(source, key, *endpoint); !st) return base::Fail(st.error());
  }
  // The redirect URL is registered and put into the authorization URL before the callback server
  // would refuse it.
  if (auto st = oauth::CheckRedirectURL(user.RedirectURL); !st) {
    return base::Fail(base::Error::Wrap(source, st.error()));
  }

  if (user.ClientID.empty()) {
    logger_->Info("register oauth client",
                  {{"profile", profile.Name},
                   {"registration_endpoint", base::RedactedURL(user.RegistrationEndpoint)}});
    auto registered = oauth::RegisterClient(http_client_, logger_, user.RegistrationEndpoint,
                                            oauth::ClientRegistrationRequest{
                                                .ClientName = profile.ClientName,
                                                .RedirectURIs = {user.RedirectURL},
                                                .GrantTypes = {"authorization_code"},
                                                .ResponseTypes = {"code"},
                                                .TokenEndpointAuthMethod = "",
                                            });
    if (!registered) return base::Fail(registered.error());
    user.ClientID = registered->ClientID;
  }

  auto verifier = oauth::NewCodeVerifier();
  if (!verifier) return base::Fail(verifier.error());
  logger_->AddSecret(*verifier);
  auto state = oauth::NewState();
  if (!state) return base::Fail(state.error());

  auto callback = start_callback_server_ ? start_callback_server_(user.RedirectURL)
                                         : startDefaultCallbackServer(user.RedirectURL);
  if (!callback) return base::Fail(callback.error());

  auto url = oauth::BuildAuthorizationURL(oauth::AuthorizationRequest{
      .AuthorizationEndpoint = user.AuthorizationEndpoint,
      .BusinessType = profile.BusinessType,
      .ClientID = user.ClientID,
      .RedirectURI = user.RedirectURL,
      .Resource = profile.Resource,
      .Scopes = profile.Scopes.value_or(std::vector<std::string>{}),
      .State = *state,
      .CodeChallenge = oauth::S256Challenge(*verifier),
  });
  if (!url) return base::Fail(url.error());

  logger_->Info("user auth authorization url prepared",
                {{"profile", profile.Name}, {"no_open_browser", options.NoOpenBrowser}});
  if (options.NoOpenBrowser) {
    // Written at once, before the wait, so that a script reading standard output can open it. A
    // URL nobody can see brings no callback: the login ends here, its server with it.
    if (authorization_url_writer_ != nullptr) {
      if (auto st = authorization_url_writer_->Write(fmt::format(kUrlPrompt, *url)); !st) {
        return base::Fail(st.error());
      }
    }
  } else if (auto opened = open_browser_ ? open_browser_(*url)
                                         : base::Status(base::Fail("no browser launcher"));
             !opened) {
    logger_->Warn("open browser failed",
                  {{"profile", profile.Name}, {"error", opened.error().text()}});
  }

  auto code = (*callback)->Wait(options.Timeout, *state);
  if (!code) return base::Fail(code.error());
  // A code too long to be a real one is refused before it is learnt or sent to be exchanged.
  if (auto st = base::CheckSecretLength("authorization callback code", *code); !st) {
    return base::Fail(st.error());
  }
  logger_->AddSecret(*code);

  auto token =
      oauth::ExchangeAuthorizationCode(http_client_, logger_, user.TokenEndpoint, user.ClientID,
                                       *code, *verifier, user.RedirectURL, profile.Resource);
  if (!token) return base::Fail(token.error());
  user.Token = std::move(*token);
  logger_->Info("user auth login completed", {{"profile", profile.Name}});

  std::string message;
  if (!options.NoOpenBrowser) message = fmt::format(kUrlPrompt, *url);
  message += fmt::format("Authorization succeeded for profile {}.", base::Quote(profile.Name));
  if (!user.Token->Expiry.IsZero()) {
    message += "\nAccess token expires at: " + user.Token->Expiry.FormatRFC3339();
  }
  return message;
}

base::Result<std::string> userAuthProvider::Logout(config::Profile& profile,
                                                   const authCommandOptions&) {
  logger_->Info("user auth logout", {{"profile", profile.Name}});
  // The client id and endpoints stay: the next login needs no new registration.
  profile.Identities.User.Token.reset();
  return fmt::format("Logged out user identity for profile {}.", base::Quote(profile.Name));
}

base::Result<authStatusView> userAuthProvider::Status(config::Profile profile,
                                                      const authCommandOptions&) {
  const config::UserIdentity& user = profile.Identities.User;
  authStatusView view{
      .Authorization = "unauthorized",
      .Fields = {{"Client ID", user.ClientID.empty() ? "<not-registered>" : user.ClientID}},
  };
  if (user.Token && !user.Token->AccessToken.empty()) {
    // Every request refuses an expired token, so it is reported as such, as the bot's is.
    view.Authorization = user.Token->Expired(base::Time::Now()) ? "expired" : "authorized";
    if (!user.Token->Expiry.IsZero()) {
      view.Fields.push_back({"Expires At", user.Token->Expiry.FormatRFC3339()});
    }
  }
  return view;
}

}  // namespace tolvane::cli
