#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/log.h"

namespace tolvane::oauth {

// The protected-resource metadata document (RFC 9728).
struct ProtectedResourceMetadata {
  std::string Resource;
  std::vector<std::string> AuthorizationServers;
  std::vector<std::string> ScopesSupported;
};

// The authorization-server metadata document (RFC 8414).
struct AuthorizationServerMetadata {
  std::string Issuer;
  std::string AuthorizationEndpoint;
  std::string TokenEndpoint;
  std::string RegistrationEndpoint;
  std::vector<std::string> CodeChallengeMethodsSupported;
  std::vector<std::string> GrantTypesSupported;
  std::vector<std::string> ResponseTypesSupported;
  std::vector<std::string> TokenEndpointAuthMethodsSupport;
};

struct DiscoveryResult {
  std::string ProtectedResourceMetadataURL;
  std::string AuthorizationServerMetadataURL;
  ProtectedResourceMetadata ProtectedResource;
  AuthorizationServerMetadata AuthorizationServer;
};

// The body of a dynamic client registration request (RFC 7591); every key is always sent.
struct ClientRegistrationRequest {
  std::string ClientName;
  std::vector<std::string> RedirectURIs;
  std::vector<std::string> GrantTypes;
  std::vector<std::string> ResponseTypes;
  std::string TokenEndpointAuthMethod;
};

// Of the registration answer only the client id is kept.
struct ClientRegistrationResponse {
  std::string ClientID;
};

// In every call below a null client is the shared default client and a null logger writes no
// record. Requests go only to https URLs or to plain http on a loopback host, and the endpoints
// a metadata document names must be of the same kind.

// Reads the protected-resource metadata document, derives the well-known metadata URL of its
// first authorization server and reads that server's metadata.
base::Result<DiscoveryResult> Discover(base::http::Client* http_client, base::Logger* logger,
                                       const std::string& protected_resource_metadata_url);

// Reads the authorization-server metadata document from the URL as given and pairs it with the
// caller's resource.
base::Result<DiscoveryResult> DiscoverFromAuthorizationServer(
    base::http::Client* http_client, base::Logger* logger,
    const std::string& authorization_server_metadata_url, const std::string& resource);

// The RFC 8414 well-known metadata URL of an issuer ("https://as.example/tenant1" ->
// "https://as.example/.well-known/oauth-authorization-server/tenant1"); an issuer that already
// names the well-known path is returned as it is.
base::Result<std::string> AuthorizationServerMetadataURL(const std::string& issuer);

// Whether an endpoint may be used: https, or plain http to a loopback host
// (base::IsSecureTransport), with no user information. Discovery checks every endpoint a metadata
// document names; a login checks the ones a profile stores, which may have been written by hand.
// source says where the endpoint was read ("authorization server metadata"); an empty endpoint
// passes (the caller refuses a profile without one). One that does not parse fails with
// "<source> names <key>: " and the parse error, which says what to percent-encode.
base::Status CheckEndpoint(std::string_view source, std::string_view key,
                           const std::string& endpoint);

// Registers the program as a public client; the answer's client id, which must not be empty. A
// client secret in the answer is not kept, but it joins the logger's secrets.
base::Result<ClientRegistrationResponse> RegisterClient(base::http::Client* http_client,
                                                        base::Logger* logger,
                                                        const std::string& registration_endpoint,
                                                        const ClientRegistrationRequest& request);

}  // namespace tolvane::oauth
