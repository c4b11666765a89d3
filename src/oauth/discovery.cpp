/*
 * Finds the OAuth endpoints a login needs, and registers a client. Discover reads a
 * protected-resource document, turns its first authorization server into a well-known metadata
 * URL, and reads that server's document. DiscoverFromAuthorizationServer skips the first step and
 * reads the URL it is given. Both documents go through getJSON, which passes
 * internal::RequestRecord failure phrases built around the redacted URL, the logger's secret mask
 * and a decode function. ReadAuthorizationServer then runs CheckEndpoint over the endpoints it
 * names. RegisterClient posts a JSON body through the same RequestRecord path, without redirects.
 */
#include "oauth/discovery.h"

#include "base/json.h"
#include "base/secret.h"
#include "base/text.h"
#include "base/url.h"
#include "oauth/request.h"

namespace tolvane::oauth {

namespace json = base::json;
using base::Error;

namespace {

// The RFC 8414 suffix, which AuthorizationServerMetadataURL both looks for anywhere in a decoded
// path and inserts right after the host.
constexpr std::string_view kWellKnown = ".well-known/oauth-authorization-server";

// Null stands for a JSON null document and gives a record with every field empty; Discover then
// refuses it for lacking authorization_servers. All three reads run while the list is built, and
// FirstFailure reports the first failing one in field order.
base::Result<ProtectedResourceMetadata> DecodeProtectedResource(const json::Object* o) {
  ProtectedResourceMetadata m;
  if (o == nullptr) return m;
  auto st =
      internal::FirstFailure({json::ReadField(*o, "resource", m.Resource),
                              json::ReadField(*o, "authorization_servers", m.AuthorizationServers),
                              json::ReadField(*o, "scopes_supported", m.ScopesSupported)});
  if (!st) return base::Fail(st.error());
  return m;
}

// A null document gives empty endpoints, which CheckEndpoint lets pass, so an empty record is not
// refused at this stage.
base::Result<AuthorizationServerMetadata> DecodeAuthorizationServer(const json::Object* o) {
  AuthorizationServerMetadata m;
  if (o == nullptr) return m;
  auto st = internal::FirstFailure(
      {json::ReadField(*o, "issuer", m.Issuer),
       json::ReadField(*o, "authorization_endpoint", m.AuthorizationEndpoint),
       json::ReadField(*o, "token_endpoint", m.TokenEndpoint),
       json::ReadField(*o, "registration_endpoint", m.RegistrationEndpoint),
       json::ReadField(*o, "code_challenge_methods_supported", m.CodeChallengeMethodsSupported),
       json::ReadField(*o, "grant_types_supported", m.GrantTypesSupported),
       json::ReadField(*o, "response_types_supported", m.ResponseTypesSupported),
       json::ReadField(*o, "token_endpoint_auth_methods_supported",
                       m.TokenEndpointAuthMethodsSupport)});
  if (!st) return base::Fail(st.error());
  return m;
}

// The source that CheckEndpoint errors name for the server's document, e.g. "authorization server
// metadata names token_endpoint ...".
constexpr std::string_view kMetadata = "authorization server metadata";

// The transport leads its error with the request it was sending ("GET <url>: cannot connect
// ..."), which the perform phrase names already: the phrase goes on with what follows the lead.
// A lead that names another URL (a redirect's) stays.
base::Error SaidOnce(const base::Error& error, const std::string& phrase, const std::string& lead) {
  const std::string doubled = phrase + ": " + lead + ": ";
  // Only a text that opens with exactly this pair changes. Build, status and decode errors start
  // with their own phrases and come back as they were, and so does a lead that names another URL.
  if (!error.text().starts_with(doubled)) return error;
  return base::Error::Wrap(phrase, base::Error(error.text().substr(doubled.size())));
}

// One GET of a JSON document, redirects followed; decode turns the document's object (null for
// a JSON null) into the record.
template <typename Decode>
auto getJSON(base::http::Client& client, base::Logger& log, const std::string& url, Decode decode)
    -> decltype(decode(nullptr)) {
  // The redacted text goes into every phrase and into the lead SaidOnce looks for, while the
  // request itself goes to the full url.
  const std::string shown = base::RedactedURL(url);
  const std::string perform = "perform GET request for " + shown;
  auto doc = internal::RequestRecord(client, {.method = "GET", .url = url},
                                     {.build = "build GET request for " + shown,
                                      .perform = perform,
                                      .status = "GET " + shown + " failed",
                                      .decode = "decode GET " + shown + " response"},
                                     *log.secrets().Mask(), decode);
  // Only the Failure's error is kept; its step and status are dropped here.
  if (!doc) return base::Fail(SaidOnce(doc.error().error, perform, "GET " + shown));
  return std::move(*doc);
}

// The authorization server's document, whose endpoints must be https (or on a loopback host).
base::Result<AuthorizationServerMetadata> ReadAuthorizationServer(base::http::Client& client,
                                                                  base::Logger& log,
                                                                  const std::string& url) {
  // A transport, status or decode failure returns at once; the endpoint checks run only on a
  // decoded document.
  auto doc = getJSON(client, log, url, DecodeAuthorizationServer);
  if (!doc) return doc;
  // All three checks run, and the first failure in this order is reported. Issuer and the
  // supported-method lists are not checked.
  auto st = internal::FirstFailure(
      {CheckEndpoint(kMetadata, "authorization_endpoint", doc->AuthorizationEndpoint),
       CheckEndpoint(kMetadata, "token_endpoint", doc->TokenEndpoint),
       CheckEndpoint(kMetadata, "registration_endpoint", doc->RegistrationEndpoint)});
  if (!st) return base::Fail(st.error());
  return doc;
}

}  // namespace

base::Status CheckEndpoint(std::string_view source, std::string_view key,
                           const std::string& endpoint) {
  if (endpoint.empty()) return {};
  auto parsed = base::Url::Parse(endpoint);
  // A URL that does not parse is told as such: an https URL whose password holds a "#", "/" or
  // "?" is not plain http, and its error says what to percent-encode.
  if (!parsed) {
    return base::Fail(base::Error::Wrap(fmt::format("{} names {}", source, key), parsed.error()));
  }
  // Both refusals below show this redacted, quoted form rather than the endpoint as written.
  const std::string shown = base::Quote(base::RedactedURL(endpoint));
  if (!base::IsSecureTransport(*parsed)) {
    return base::Fail(
        base::Errorf("{} names {} {} that is not https; only a loopback host may use plain http",
                     source, key, shown));
  }
  if (!parsed->userinfo.empty()) {
    return base::Fail(
        base::Errorf("{} names {} {} that carries user information", source, key, shown));
  }
  return {};
}

base::Result<std::string> AuthorizationServerMetadataURL(const std::string& issuer) {
  auto url = base::Url::Parse(issuer);
  if (!url) return base::Fail(Error::Wrap("parse authorization server url", url.error()));
  // The search runs on the decoded path, so a percent-encoded suffix is still found; if decoding
  // fails, the raw path is searched.
  auto decoded = base::Unescape(url->path, false);
  std::string path = decoded ? *decoded : url->path;
  // An issuer already holding the suffix is only reserialized; its query and fragment are not
  // cleared on this path.
  if (path.find(kWellKnown) != std::string::npos) return url->String();

  // All leading and trailing slashes go, so "/a//" becomes "a" and a path of slashes alone counts
  // as empty; inner slashes stay.
  std::string_view trimmed = path;
  while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string well_known = "/" + std::string(kWellKnown);
  if (!trimmed.empty()) well_known += "/" + std::string(trimmed);
  // The path was decoded above, so it is escaped again before it is set.
  url->path = base::EscapePath(well_known);
  // The derived metadata URL never carries the issuer's query or fragment.
  url->raw_query.clear();
  url->has_query = false;
  url->fragment.clear();
  url->has_fragment = false;
  return url->String();
}

base::Result<DiscoveryResult> Discover(base::http::Client* http_client, base::Logger* logger,
                                       const std::string& protected_resource_metadata_url) {
  // LoggerOrQuiet stands in for a null logger, so the log-> calls below need no null test.
  base::LoggerOrQuiet log(logger);
  // One client serves both GETs, so the caller's client or the default is chosen once.
  base::http::Client& client = internal::ClientOr(http_client);
  log->Info("discover oauth metadata",
            {{"protected_resource_url", base::RedactedURL(protected_resource_metadata_url)}});

  auto resource = getJSON(client, *log, protected_resource_metadata_url, DecodeProtectedResource);
  if (!resource) {
    log->Error("discover protected resource failed", {{"error", resource.error().text()}});
    return base::Fail(resource.error());
  }
  // A JSON null document or one naming no server ends here, before any second request is made.
  if (resource->AuthorizationServers.empty()) {
    return base::Fail("protected resource metadata missing authorization_servers");
  }
  // Only the first server is used, exactly as the document names it.
  auto metadata_url = AuthorizationServerMetadataURL(resource->AuthorizationServers.front());
  // An issuer that does not parse fails without the error record the two request failures get.
  if (!metadata_url) return base::Fail(metadata_url.error());

  auto server = ReadAuthorizationServer(client, *log, *metadata_url);
  if (!server) {
    log->Error("discover authorization server failed", {{"error", server.error().text()}});
    return base::Fail(server.error());
  }
  // The result holds the derived metadata URL, not the issuer as the document wrote it.
  DiscoveryResult result{
      .ProtectedResourceMetadataURL = protected_resource_metadata_url,
      .AuthorizationServerMetadataURL = *metadata_url,
      .ProtectedResource = std::move(*resource),
      .AuthorizationServer = std::move(*server),
  };
  log->Info("oauth metadata discovered",
            {{"authorization_server_metadata_url",
              base::RedactedURL(result.AuthorizationServerMetadataURL)}});
  return result;
}

// No protected-resource request is made and the URL is used as given, with no well-known
// derivation. The caller's resource goes into a record whose other fields stay empty.
base::Result<DiscoveryResult> DiscoverFromAuthorizationServer(
    base::http::Client* http_client, base::Logger* logger,
    const std::string& authorization_server_metadata_url, const std::string& resource) {
  base::LoggerOrQuiet log(logger);
  const std::string shown = base::RedactedURL(authorization_server_metadata_url);
  log->Info("discover oauth metadata from authorization server",
            {{"authorization_server_metadata_url", shown}});
  auto server = ReadAuthorizationServer(internal::ClientOr(http_client), *log,
                                        authorization_server_metadata_url);
  if (!server) {
    log->Error("discover authorization server failed",
               {{"authorization_server_metadata_url", shown}, {"error", server.error().text()}});
    return base::Fail(server.error());
  }
  DiscoveryResult result{
      .ProtectedResourceMetadataURL = "",
      .AuthorizationServerMetadataURL = authorization_server_metadata_url,
      .ProtectedResource = {.Resource = resource},
      .AuthorizationServer = std::move(*server),
  };
  log->Info("oauth metadata discovered from authorization server",
            {{"authorization_server_metadata_url", shown}});
  return result;
}

base::Result<ClientRegistrationResponse> RegisterClient(base::http::Client* http_client,
                                                        base::Logger* logger,
                                                        const std::string& registration_endpoint,
                                                        const ClientRegistrationRequest& request) {
  base::LoggerOrQuiet log(logger);
  log->Info("register oauth client",
            {{"registration_endpoint", base::RedactedURL(registration_endpoint)},
             {"client_name", request.ClientName}});

  // Each list becomes a JSON array even when empty, so every key of the request is sent.
  auto list = [](const std::vector<std::string>& items) {
    json::Array out;
    for (const std::string& item : items) out.emplace_back(item);
    return json::Value(std::move(out));
  };
  json::Object body{
      {"client_name", request.ClientName},
      {"redirect_uris", list(request.RedirectURIs)},
      {"grant_types", list(request.GrantTypes)},
      {"response_types", list(request.ResponseTypes)},
      {"token_endpoint_auth_method", request.TokenEndpointAuthMethod},
  };
  auto encoded = json::Marshal(json::Value(std::move(body)));
  // Marshal failing returns before any request is built or sent.
  if (!encoded)
    return base::Fail(Error::Wrap("encode client registration request", encoded.error()));

  base::http::Request req{.method = "POST", .url = registration_endpoint, .body = *encoded};
  // The body is JSON, so the header says so; the request adds no other header here.
  req.headers.Set("Content-Type", "application/json");
  // The answer to a registration is taken where it was sent.
  req.follow_redirects = false;
  auto response = internal::RequestRecord(
      internal::ClientOr(http_client), std::move(req),
      {.build = "build client registration request",
       .perform = "perform client registration request",
       .status = "client registration failed",
       .decode = "decode client registration response"},
      *log->secrets().Mask(),
      [&log](const json::Object* o) -> base::Result<ClientRegistrationResponse> {
        ClientRegistrationResponse r;
        if (o == nullptr) return r;
        // A failed client_id read fails the decode. An empty id passes here and is refused once
        // the request has returned.
        if (auto st = json::ReadField(*o, "client_id", r.ClientID); !st) {
          return base::Fail(st.error());
        }
        // A public client is given no secret; one that comes all the same is never shown. One
        // too long to be a real one fails the registration before it is learnt.
        std::string client_secret;
        // A client_secret that fails to read is passed over, not reported; only one that reads is
        // checked and learnt.
        if (json::ReadField(*o, "client_secret", client_secret)) {
          if (auto st = base::CheckSecretLength("client_secret", client_secret); !st) {
            return base::Fail(st.error());
          }
          // The secret joins the logger's secrets but not r, so it is never returned, and later
          // texts mask it.
          log->AddSecret(client_secret);
        }
        return r;
      });
  // The Failure's step is dropped; only its worded error reaches the caller.
  if (!response) return base::Fail(std::move(response.error().error));
  if (response->ClientID.empty()) {
    return base::Fail("client registration response missing client_id");
  }
  return std::move(*response);
}

}  // namespace tolvane::oauth
