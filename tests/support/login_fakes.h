#pragma once

// What the login tests share: a fake platform that also serves as the OAuth authorization server
// and the tenant token endpoint, a free loopback port for a redirect URL, and the browser's
// redirect back to the callback server.

#include <string>

#include "base/error.h"
#include "base/url.h"
#include "fakes/fake_platform.h"

namespace tolvane::support {

inline constexpr const char* kResourceMetadataPath = "/.well-known/oauth-protected-resource";
inline constexpr const char* kServerMetadataPath = "/.well-known/oauth-authorization-server";
// Where the environment presets read the authorization server's metadata.
inline constexpr const char* kPresetServerMetadataPath =
    "/.well-known/oauth-authorization-server/contract";
inline constexpr const char* kAuthorizePath = "/oauth/authorize";
inline constexpr const char* kRegisterPath = "/oauth/register";
inline constexpr const char* kTokenPath = "/oauth/token";
inline constexpr const char* kTenantTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";

// What the fake authorization server hands out.
inline constexpr const char* kResource = "https://open.example/contract";
inline constexpr const char* kClientId = "client-1";
inline constexpr const char* kUserAccessToken = "user-access-7f3a";
inline constexpr const char* kTenantAccessToken = "tenant-access-9c2e";

// Routes on the platform: the protected-resource metadata (resource kResource, the platform
// itself as authorization server), the authorization-server metadata with the endpoints at the
// paths above (at its well-known path and at the presets' one), a registration answering
// kClientId, and a token endpoint answering kUserAccessToken that lives expires_in seconds (0: no
// expiry).
void ServeAuthorizationServer(fakes::FakePlatform& platform, int expires_in = 7200);
// Routes the tenant token endpoint answering kTenantAccessToken that lives expire seconds.
void ServeTenantToken(fakes::FakePlatform& platform, int expire = 7200);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// "http://127.0.0.1:<port>/callback".
std::string RedirectURL(int port);

// The query of a URL, decoded.
base::Query QueryOf(const std::string& url);
// What a browser does after the user agreed: a GET of the authorization URL's redirect_uri with
// the code and the URL's own state (or the given one). Returns the callback's status.
base::Result<int> SendCallback(const std::string& authorization_url, const std::string& code,
                               const std::string* state = nullptr);

}  // namespace tolvane::support
