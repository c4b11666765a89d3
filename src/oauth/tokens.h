#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/io.h"
#include "base/log.h"
#include "config/config.h"

namespace tolvane::oauth {

// The parameters of the authorization URL.
struct AuthorizationRequest {
  std::string AuthorizationEndpoint;
  std::string BusinessType;
  std::string ClientID;
  std::string RedirectURI;
  std::string Resource;
  std::vector<std::string> Scopes;
  std::string State;
  std::string CodeChallenge;
};

// A PKCE code verifier (RFC 7636): 32 bytes of random in unpadded base64url, 43 characters.
// A null random reads the system's secure source; a reader that runs dry before 32 bytes fails
// with "read random verifier bytes: the input ended after 31 of 32 bytes".
base::Result<std::string> NewCodeVerifier(base::Reader* random = nullptr);
// The state of an authorization request: another value drawn like a verifier.
base::Result<std::string> NewState();
// The S256 challenge of a verifier: unpadded base64url of the SHA-256 of its characters.
std::string S256Challenge(const std::string& verifier);

// The endpoint with the request's parameters set on its query (its own other parameters kept,
// names in byte order), scheme, host, path and fragment unchanged.
base::Result<std::string> BuildAuthorizationURL(const AuthorizationRequest& request);

// In both exchanges a null client is the shared default client and a null logger writes no
// record. The POST goes only to https or to plain http on a loopback host and is never
// redirected elsewhere (a redirect answer fails with its status). No error text or record
// carries the code, the verifier, the app secret or a token.

// The authorization-code grant with PKCE; the token's expiry is now plus "expires_in" (in the
// local zone) when that is above 0, else none.
base::Result<config::Token> ExchangeAuthorizationCode(
    base::http::Client* http_client, base::Logger* logger, const std::string& token_endpoint,
    const std::string& client_id, const std::string& code, const std::string& code_verifier,
    const std::string& redirect_uri, const std::string& resource);

// The open platform's tenant access token for an app id and app secret; type "Bearer", expiry
// now plus "expire" when that is above 0. Every failure is logged at ERROR before it returns.
base::Result<config::Token> ExchangeTenantAccessToken(base::http::Client* http_client,
                                                      base::Logger* logger,
                                                      const std::string& token_endpoint,
                                                      const std::string& app_id,
                                                      const std::string& app_secret);

}  // namespace tolvane::oauth
