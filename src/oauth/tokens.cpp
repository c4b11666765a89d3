/*
 * Carries out the PKCE authorization-code flow, and a token exchange for app credentials.
 * NewCodeVerifier and S256Challenge make a verifier and its challenge. BuildAuthorizationURL puts
 * the challenge, the state and the client data into the authorization endpoint's query, and
 * ExchangeAuthorizationCode posts the returned code with the verifier as a form.
 * ExchangeTenantAccessToken posts an app id and secret as JSON and reads a token that comes beside
 * a code and a message. Both exchanges make what they send and receive logger secrets before any
 * text holds them. Both go through internal::RequestRecord without redirects and build a
 * config::Token whose expiry counts from now.
 */
#include "oauth/tokens.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "oauth/request.h"

namespace tolvane::oauth {

namespace json = base::json;
using base::Error;

namespace {

// The verifier is the Base64URL text of this many random bytes; NewState uses the same count.
constexpr std::size_t kVerifierBytes = 32;

// ExpiresIn stays 0 when the answer gives none, and ExpiryAfter turns 0 into no expiry.
struct tokenResponse {
  std::string AccessToken;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;
  std::string Scope;
  std::string RefreshToken;
};

// A non-zero Code marks a business failure that is reported with Msg; Expire is the token's life
// in seconds.
struct tenantAccessTokenResponse {
  std::int64_t Code = 0;
  std::int64_t Expire = 0;
  std::string Msg;
  std::string TenantAccessToken;
};

// The length checks run only once every field has read, and they cover both tokens, so an overlong
// refresh token fails the answer too.
base::Result<tokenResponse> DecodeTokenResponse(const json::Object* o) {
  tokenResponse r;
  if (o == nullptr) return r;
  auto st = internal::FirstFailure({json::ReadField(*o, "access_token", r.AccessToken),
                                    json::ReadField(*o, "token_type", r.TokenType),
                                    json::ReadField(*o, "expires_in", r.ExpiresIn),
                                    json::ReadField(*o, "scope", r.Scope),
                                    json::ReadField(*o, "refresh_token", r.RefreshToken)});
  if (!st) return base::Fail(st.error());
  // A token too long to be a real one fails the whole answer: nothing of it is learnt or kept.
  st = internal::FirstFailure({base::CheckSecretLength("access_token", r.AccessToken),
                               base::CheckSecretLength("refresh_token", r.RefreshToken)});
  if (!st) return base::Fail(st.error());
  return r;
}

base::Result<tenantAccessTokenResponse> DecodeTenantResponse(const json::Object* o) {
  tenantAccessTokenResponse r;
  if (o == nullptr) return r;
  auto st = internal::FirstFailure(
      {json::ReadField(*o, "code", r.Code), json::ReadField(*o, "expire", r.Expire),
       json::ReadField(*o, "msg", r.Msg),
       json::ReadField(*o, "tenant_access_token", r.TenantAccessToken)});
  if (!st) return base::Fail(st.error());
  // The token is length-checked before the caller's decode lambda makes it a secret.
  if (auto fits = base::CheckSecretLength("tenant_access_token", r.TenantAccessToken); !fits) {
    return base::Fail(fits.error());
  }
  return r;
}

// Now plus the seconds a token lives, or the zero time (no expiry) for none.
base::Time ExpiryAfter(std::int64_t seconds) {
  // A zero or negative count gives the zero time; 7200 gives now plus two hours.
  return seconds > 0 ? base::Time::Now().LocalAfterSeconds(seconds) : base::Time();
}

}  // namespace

// A null reader means base::RandomBytes. A given reader must yield all 32 bytes through ReadFull,
// or the call fails.
base::Result<std::string> NewCodeVerifier(base::Reader* random) {
  std::string bytes(kVerifierBytes, '\0');
  if (random == nullptr) {
    if (auto st = base::RandomBytes(bytes.data(), bytes.size()); !st) {
      return base::Fail(Error::Wrap("read random verifier bytes", st.error()));
    }
  } else if (auto st = base::ReadFull(*random, bytes.data(), bytes.size()); !st) {
    return base::Fail(Error::Wrap("read random verifier bytes", st.error()));
  }
  return base::Base64URL(bytes);
}

// The state is made exactly like a verifier, always from the default random source.
base::Result<std::string> NewState() { return NewCodeVerifier(nullptr); }

// The S256 method: the Base64URL text of the SHA-256 digest of the verifier's characters.
std::string S256Challenge(const std::string& verifier) {
  auto digest = base::Sha256(verifier);
  return base::Base64URL(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

base::Result<std::string> BuildAuthorizationURL(const AuthorizationRequest& request) {
  auto url = base::Url::Parse(request.AuthorizationEndpoint);
  if (!url) return base::Fail(Error::Wrap("parse authorization endpoint", url.error()));
  // Parameters already in the endpoint's query stay unless a key below replaces them. Each key set
  // here holds one value.
  base::Query query = base::ParseQueryLax(url->raw_query);
  query["business_type"] = {request.BusinessType};
  query["client_id"] = {request.ClientID};
  query["code_challenge"] = {request.CodeChallenge};
  query["code_challenge_method"] = {"S256"};
  query["redirect_uri"] = {request.RedirectURI};
  // A resource of spaces alone is left out; a real one is sent untrimmed.
  if (!base::TrimSpace(request.Resource).empty()) query["resource"] = {request.Resource};
  query["response_type"] = {"code"};
  // Scopes are joined with single spaces; an empty list still sends scope with an empty value.
  query["scope"] = {base::Join(request.Scopes, " ")};
  query["state"] = {request.State};
  url->SetQuery(query);
  return url->String();
}

base::Result<config::Token> ExchangeAuthorizationCode(
    base::http::Client* http_client, base::Logger* logger, const std::string& token_endpoint,
    const std::string& client_id, const std::string& code, const std::string& code_verifier,
    const std::string& redirect_uri, const std::string& resource) {
  base::LoggerOrQuiet log(logger);
  // What the server says may echo the request; the code and the verifier never reach a text.
  log->AddSecret(code);
  log->AddSecret(code_verifier);
  log->Info("exchange authorization code", {{"token_endpoint", base::RedactedURL(token_endpoint)}});

  // The form carries the verifier, not the challenge, so the server can hash it and match it to
  // the challenge sent before.
  base::Query form = {
      {"client_id", {client_id}},         {"code", {code}},
      {"code_verifier", {code_verifier}}, {"grant_type", {"authorization_code"}},
      {"redirect_uri", {redirect_uri}},
  };
  // Same rule as in BuildAuthorizationURL, so the resource of both requests matches.
  if (!base::TrimSpace(resource).empty()) form["resource"] = {resource};

  base::http::Request req{.method = "POST", .url = token_endpoint, .body = base::EncodeQuery(form)};
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  // The code and verifier go only to the endpoint named; a redirect answer is not followed.
  req.follow_redirects = false;
  // The tokens of the answer are secrets from the moment they are read.
  auto decode = [&log](const json::Object* o) {
    auto r = DecodeTokenResponse(o);
    // Tokens become secrets only when the whole answer decodes, after the length checks pass.
    if (r) {
      log->AddSecret(r->AccessToken);
      log->AddSecret(r->RefreshToken);
    }
    return r;
  };
  auto response = internal::RequestRecord(internal::ClientOr(http_client), std::move(req),
                                          {.build = "build token request",
                                           .perform = "perform token request",
                                           .status = "token request failed",
                                           .decode = "decode token response"},
                                          *log->secrets().Mask(), decode);
  if (!response) return base::Fail(std::move(response.error().error));
  // A JSON null answer decodes to an empty record and ends here.
  if (response->AccessToken.empty()) return base::Fail("token response missing access_token");
  // A missing or zero expires_in gives a token with the zero expiry.
  return config::Token{
      .AccessToken = response->AccessToken,
      .TokenType = response->TokenType,
      .Scope = response->Scope,
      .RefreshToken = response->RefreshToken,
      .Expiry = ExpiryAfter(response->ExpiresIn),
  };
}

base::Result<config::Token> ExchangeTenantAccessToken(base::http::Client* http_client,
                                                      base::Logger* logger,
                                                      const std::string& token_endpoint,
                                                      const std::string& app_id,
                                                      const std::string& app_secret) {
  base::LoggerOrQuiet call_log(logger);
  base::Logger& log = *call_log;
  // What the server says may echo the secret; it never reaches an error or a record.
  log.AddSecret(app_secret);
  const std::string shown = base::RedactedURL(token_endpoint);
  log.Info("exchange tenant access token", {{"token_endpoint", shown}});
  // Each failure path logs one error record and returns its error. The record's attributes are the
  // endpoint, then the extra ones, then the error text.
  auto fail = [&](std::string_view record, Error e, std::vector<base::LogAttr> middle = {}) {
    std::vector<base::LogAttr> attrs = {{"token_endpoint", shown}};
    attrs.insert(attrs.end(), middle.begin(), middle.end());
    attrs.emplace_back("error", e.text());
    log.Log(base::LogLevel::kError, record, attrs);
    return base::Fail(std::move(e));
  };

  auto body =
      json::Marshal(json::Value(json::Object{{"appId", app_id}, {"appSecret", app_secret}}));
  if (!body) {
    // The encode error is masked with the logger's secrets, the app secret among them, before it
    // is wrapped and logged.
    return fail("encode tenant access token request failed",
                Error::Wrap("encode tenant access token request",
                            log.secrets().Mask()->Apply(body.error())));
  }
  base::http::Request req{.method = "POST", .url = token_endpoint, .body = *body};
  req.headers.Set("Content-Type", "application/json");
  // The app secret goes only to the endpoint named; a redirect answer is not followed.
  req.follow_redirects = false;
  // The token of the answer is a secret from the moment it is read, also one beside a business
  // error.
  auto decode = [&log](const json::Object* o) {
    auto r = DecodeTenantResponse(o);
    if (r) log.AddSecret(r->TenantAccessToken);
    return r;
  };
  auto response = internal::RequestRecord(internal::ClientOr(http_client), std::move(req),
                                          {.build = "build tenant access token request",
                                           .perform = "perform tenant access token request",
                                           .status = "tenant access token request failed",
                                           .decode = "decode tenant access token response"},
                                          *log.secrets().Mask(), decode);
  if (!response) {
    // Each step gets its own record text; a status failure adds the answer's status code.
    internal::Failure& failure = response.error();
    switch (failure.step) {
      case internal::Step::kBuild:
        return fail("build tenant access token request failed", std::move(failure.error));
      case internal::Step::kPerform:
        return fail("perform tenant access token request failed", std::move(failure.error));
      case internal::Step::kStatus:
        return fail("tenant access token request returned non-success status",
                    std::move(failure.error), {{"status_code", failure.status}});
      case internal::Step::kDecode:
        break;
    }
    // A decode failure falls out of the switch and is logged here.
    return fail("decode tenant access token response failed", std::move(failure.error));
  }
  // A business failure comes before the token test: a token beside a non-zero code is not used.
  if (response->Code != 0) {
    // A blank message is reported as "unknown error". Any other is masked and bounded by
    // kErrorTextBytes before it reaches the error.
    std::string msg = base::TrimSpace(response->Msg).empty()
                          ? "unknown error"
                          : log.secrets().Mask()->Apply(response->Msg, internal::kErrorTextBytes);
    return fail("tenant access token request returned business error",
                base::Errorf("tenant access token request failed: {}", msg),
                {{"code", response->Code}});
  }
  // A null answer or one with code 0 but no token ends here.
  if (response->TenantAccessToken.empty()) {
    return fail("tenant access token response missing token",
                Error("tenant access token response missing tenant_access_token"));
  }
  // The type is always Bearer, and no scope or refresh token is kept.
  config::Token token{
      .AccessToken = response->TenantAccessToken,
      .TokenType = "Bearer",
      .Expiry = ExpiryAfter(response->Expire),
  };
  // A token without expiry is logged without an expires_at attribute.
  if (token.Expiry.IsZero()) {
    log.Info("tenant access token exchange completed", {{"token_endpoint", shown}});
  } else {
    log.Info("tenant access token exchange completed",
             {{"token_endpoint", shown}, {"expires_at", token.Expiry.FormatRFC3339()}});
  }
  return token;
}

}  // namespace tolvane::oauth
