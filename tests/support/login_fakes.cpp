/*
 * Configures a fake platform to act as the OAuth authorization server and the tenant token
 * endpoint. It also finds a loopback port for a redirect URL and plays the browser's redirect back
 * to the program's callback server. The route helpers only register canned JSON answers.
 * SendCallback reads redirect_uri and state from an authorization URL, then performs the GET that
 * a browser would make after consent.
 */
#include "support/login_fakes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

#include "base/fd.h"
#include "base/http.h"

namespace tolvane::support {

void ServeAuthorizationServer(fakes::FakePlatform& platform, int expires_in) {
  const std::string base = platform.BaseURL();
  // The resource metadata names the platform's own base URL as its only authorization server, so
  // discovery leads back to this fake.
  platform.Route(
      "GET", kResourceMetadataPath,
      {.body = R"({"resource":")" + std::string(kResource) + R"(","authorization_servers":[")" +
               base + R"("],"scopes_supported":["cli:tools"]})"});
  // One metadata body is served at both well-known paths, so logins through presets and through
  // discovery meet the same endpoints.
  const fakes::ScriptedResponse server_metadata = {
      .body = R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base + kAuthorizePath +
              R"(","token_endpoint":")" + base + kTokenPath + R"(","registration_endpoint":")" +
              base + kRegisterPath + R"(","code_challenge_methods_supported":["S256"]})"};
  platform.Route("GET", kServerMetadataPath, server_metadata);
  platform.Route("GET", kPresetServerMetadataPath, server_metadata);
  platform.Route("POST", kRegisterPath,
                 {.status = 201, .body = R"({"client_id":")" + std::string(kClientId) + R"("})"});
  platform.Route("POST", kTokenPath,
                 {.body = R"({"access_token":")" + std::string(kUserAccessToken) +
                          R"(","token_type":"Bearer","expires_in":)" + std::to_string(expires_in) +
                          R"(,"refresh_token":"refresh-5d1b"})"});
}

void ServeTenantToken(fakes::FakePlatform& platform, int expire) {
  platform.Route(
      "POST", kTenantTokenPath,
      {.body = R"({"code":0,"msg":"ok","tenant_access_token":")" + std::string(kTenantAccessToken) +
               R"(","expire":)" + std::to_string(expire) + "}"});
}

int FreeLoopbackPort() {
  // The zeroed address asks for port 0, so the kernel chooses a free port, which getsockname then
  // reads back.
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("free loopback port: cannot bind 127.0.0.1");
  }
  // UniqueFd closes the socket on return, which frees the port for the caller to bind.
  return ntohs(addr.sin_port);
}

std::string RedirectURL(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

base::Query QueryOf(const std::string& url) {
  auto parsed = base::Url::Parse(url);
  // An unparsable URL gives an empty query, which SendCallback reports as missing redirect_uri or
  // state.
  if (!parsed) return {};
  return base::ParseQueryLax(parsed->raw_query);
}

base::Result<int> SendCallback(const std::string& authorization_url, const std::string& code,
                               const std::string* state) {
  base::Query query = QueryOf(authorization_url);
  if (!query.contains("redirect_uri") || !query.contains("state")) {
    return base::Fail("authorization url without redirect_uri or state: " + authorization_url);
  }
  auto redirect = base::Url::Parse(query["redirect_uri"].front());
  if (!redirect) return base::Fail(redirect.error());
  // SetQuery gives the redirect exactly two parameters; a given state replaces the one from the
  // authorization URL, to test a mismatch.
  redirect->SetQuery({{"code", {code}}, {"state", {state ? *state : query["state"].front()}}});
  auto got =
      base::http::Fetch(base::http::DefaultClient(), {.method = "GET", .url = redirect->String()});
  // Only transport failures become errors; any HTTP status, including an error status, is returned
  // as the result.
  if (!got) return base::Fail(got.error().error);
  return got->status;
}

}  // namespace tolvane::support
