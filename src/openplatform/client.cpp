/*
 * Sends authenticated requests to the open platform and turns each outcome into a CallResult.
 * Client::RequestContext asks the auth provider (by default ProfileAuthProvider, which checks the
 * base URL and the identity's stored token) for a context and registers its tokens as log secrets.
 * Do and DoStream both run Call, which checks the method and identity policy, merges the query,
 * builds a URL confined to /open-apis/, fills default headers, and validates headers and transport
 * before anything is sent. A CallSink then either buffers the answer or streams a successful one
 * into a writer, and every failure stage is logged and wrapped with its own message.
 */
#include "openplatform/client.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "base/text.h"
#include "openplatform/toolspecs.h"

namespace tolvane::openplatform {
namespace {

constexpr std::string_view kOpenAPIsPrefix = "/open-apis/";
// How much of a failed answer its error carries.
constexpr std::size_t kSnippetLimit = 4096;

// The record messages of one call kind; the identity-policy record is shared.
struct Messages {
  // Record messages for each stage of a call: started before sending, build_failed for the local
  // checks and transport build errors, perform_failed when no head arrived, read_failed when a
  // body broke off, request_failed for a non-success status, and completed.
  const char* started;
  const char* build_failed;
  const char* perform_failed;
  const char* read_failed;
  const char* request_failed;
  const char* completed;
};

// Used by Do, where no writer is given.
constexpr Messages kDoMessages = {
    "open platform request started",        "build open platform request failed",
    "perform open platform request failed", "read open platform response failed",
    "open platform request failed",         "open platform request completed",
};

// Used by DoStream; a successful stream whose copy fails logs a separate literal message that is
// not part of this table.
constexpr Messages kStreamMessages = {
    "open platform stream request started",
    "build open platform stream request failed",
    "perform open platform stream request failed",
    "read open platform stream error response failed",
    "open platform stream request failed",
    "open platform stream request completed",
};

// Closes a streamed request body when the call ends, whatever the outcome, so an upload's
// file is never left open.
class BodyCloser {
 public:
  // A body that is only a Reader casts to null, so it is never closed here; only a ReadCloser is
  // the client's to close.
  explicit BodyCloser(base::Reader* body) : body_(dynamic_cast<base::ReadCloser*>(body)) {}
  ~BodyCloser() {
    // The Close result is dropped because a destructor has no way to report it.
    if (body_ != nullptr) (void)body_->Close();
  }
  // A copy would close the same body twice.
  BodyCloser(const BodyCloser&) = delete;
  BodyCloser& operator=(const BodyCloser&) = delete;

 private:
  base::ReadCloser* body_;
};

std::string TrimRightSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The response defaults to empty, which is why most errors come back with an empty response.
CallResult Failed(base::Error error, Response response = {}) {
  return CallResult{std::move(response), std::move(error)};
}

// Only the user and bot identities are known. The token must be present, non-blank after trimming
// and unexpired at the current time; each refusal names the login command to run.
base::Result<config::Token> tokenForIdentity(const config::Profile& profile,
                                             const config::IdentityKind& identity) {
  const std::optional<config::Token>* token = nullptr;
  if (identity == config::kIdentityUser) {
    token = &profile.Identities.User.Token;
  } else if (identity == config::kIdentityBot) {
    token = &profile.Identities.Bot.Token;
  } else {
    return base::Fail(base::Errorf("unsupported identity {}", base::Quote(identity)));
  }
  // A token made only of whitespace counts as absent, not as expired.
  if (!token->has_value() || base::TrimSpace((*token)->AccessToken).empty()) {
    return base::Fail(base::Errorf(
        "{} identity is not authorized; run `tolvane auth login --profile {} --as {}` first",
        identity, profile.Name, identity));
  }
  if ((*token)->Expired(base::Time::Now())) {
    return base::Fail(base::Errorf(
        "{} identity token expired; run `tolvane auth login --profile {} --as {}` again", identity,
        profile.Name, identity));
  }
  return **token;
}

// On a user_only request the request's own values win (the tool's user_id_type); elsewhere
// the command layer's common values win.
base::Query mergeQuery(IdentityPolicy policy, const base::Query& query, const base::Query& common) {
  // Returns an empty query rather than copying when neither side has any values.
  if (query.empty() && common.empty()) return {};
  // Example: query {user_id_type:[open_id]} and common {user_id_type:[union_id], page:[1]}. Under
  // user_only the result keeps open_id and adds page; under any other policy union_id replaces
  // open_id.
  base::Query merged = query;
  for (const auto& [name, values] : common) {
    if (policy == kPolicyUserOnly && merged.contains(name)) continue;
    merged[name] = values;
  }
  return merged;
}

base::Error RelativePathError() {
  return base::Error("open platform path must be a relative /open-apis/ path");
}

base::Result<std::string> buildURL(std::string_view base_url, std::string_view path,
                                   const base::Query& query) {
  if (path.find("://") != std::string_view::npos || !path.starts_with(kOpenAPIsPrefix)) {
    return base::Fail(RelativePathError());
  }
  auto base = base::Url::Parse(TrimRightSlashes(base_url));
  if (!base) return base::Fail(base::Error::Wrap("parse open platform base url", base.error()));
  auto ref = base::Url::Parse(path);
  if (!ref) return base::Fail(base::Error::Wrap("parse open platform path", ref.error()));
  base::Url url = base->Resolve(*ref);
  // Dot segments ("/open-apis/../x") must not lead the request out of the API tree.
  if (!url.path.starts_with(kOpenAPIsPrefix)) return base::Fail(RelativePathError());
  // The merged query replaces any query the path carried. An empty query clears has_query so no
  // bare "?" is sent.
  url.raw_query = base::EncodeQuery(query);
  url.has_query = !url.raw_query.empty();
  // A fragment written into the path is dropped; it would never reach the server.
  url.fragment.clear();
  url.has_fragment = false;
  // The check is made again on the text that is sent: that text, not the parts it was built
  // from, decides where the request goes. A dot segment in it would be resolved by the
  // transport, so it must not hold one either.
  std::string text = url.String();
  auto sent = base::Url::Parse(text);
  if (!sent || !sent->path.starts_with(kOpenAPIsPrefix) ||
      sent->Resolve(*sent).path != sent->path) {
    return base::Fail(RelativePathError());
  }
  return text;
}

// Starts from the caller's headers and fills in only those with an empty value, so a caller's
// Authorization, Accept or Content-Type always wins.
base::http::Headers cloneHeaders(const Request& req, const RequestContext& rc, const char* accept) {
  base::http::Headers headers = req.Headers;
  auto set_default = [&headers](std::string_view name, std::string value) {
    if (headers.Get(name).empty()) headers.Set(name, std::move(value));
  };
  set_default("Authorization", "Bearer " + rc.AccessToken);
  set_default("Accept", accept);
  // A streamed body gets no default Content-Type; the caller must set one if the server needs it.
  if (req.BodyReader == nullptr && !req.Body.empty()) {
    set_default("Content-Type", "application/json");
  }
  return headers;
}

// Bytes from 0x80 upward pass, so UTF-8 text is allowed in values.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A control character in a header would end the header line early; a stored token or a
// caller's value must never be able to add headers of its own.
base::Status validateHeaders(const base::http::Headers& headers) {
  // Names may hold no control byte and values allow only tab. The error quotes the header name but
  // never the value, so a token cannot appear in it.
  for (const auto& [name, values] : headers.map()) {
    bool valid = true;
    for (unsigned char c : name) valid = valid && !IsControl(c);
    for (const std::string& value : values) {
      for (unsigned char c : value) valid = valid && (c == '\t' || !IsControl(c));
    }
    if (!valid) {
      return base::Fail(base::Errorf("invalid header field value for {}", base::Quote(name)));
    }
  }
  return {};
}

// A token crosses the network only encrypted (base::IsSecureTransport), and never to a base URL
// whose user information the transport would turn into credentials of its own.
base::Status checkTokenTransport(const base::http::Request& req, const RequestContext& rc) {
  // With no Authorization value there is nothing to protect, so any URL passes.
  if (req.headers.Get("Authorization").empty()) return {};
  auto url = base::Url::Parse(req.url);
  // A URL that fails to parse falls through to the refusal below.
  if (url && base::IsSecureTransport(*url) && url->userinfo.empty()) return {};
  // Only a refusal shows the base URL, so only a refusal redacts it.
  const std::string shown = base::Quote(base::RedactedURL(rc.BaseURL));
  // A base URL with user information gets its own message; any other refusal is about an insecure
  // scheme or host.
  if (url && !url->userinfo.empty()) {
    return base::Fail(
        base::Errorf("{} token not sent to open platform base url {} that carries user information",
                     rc.Identity, shown));
  }
  return base::Fail(
      base::Errorf("{} token not sent to open platform base url {}; use https (plain http only to "
                   "a loopback host)",
                   rc.Identity, shown));
}

// Keeps the head and either streams a successful body into a writer or buffers the body.
class CallSink : public base::http::ResponseSink {
 public:
  // stream_to_ is null for Do, so every body is buffered.
  explicit CallSink(base::Writer* stream_to) : stream_to_(stream_to) {}

  base::Status OnHead(const base::http::ResponseHead& head) override {
    head_ = head;
    have_head_ = true;
    // The buffer is reserved only when the body will be buffered, capped at kMaxReservedBodyBytes
    // whatever size the head declares.
    if (stream_to_ == nullptr || !base::http::IsSuccess(head.status)) {
      body_.Reserve(base::http::DeclaredBodySize(head, base::http::kMaxReservedBodyBytes));
    }
    return {};
  }

  base::Status OnBody(std::string_view chunk) override {
    // Returning the writer's error to the transport makes Send fail, and Call then reports that
    // stored error instead of the transport's.
    if (stream_to_ != nullptr && base::http::IsSuccess(head_.status)) {
      auto written = stream_to_->Write(chunk);
      if (!written) write_error_ = written.error();
      return written;
    }
    body_.Append(chunk);
    return {};
  }

  bool have_head() const { return have_head_; }
  const base::http::ResponseHead& head() const { return head_; }
  // Moves the buffered body out, so it yields the body only once.
  std::string TakeBody() { return body_.Take(); }
  const std::optional<base::Error>& write_error() const { return write_error_; }

 private:
  base::Writer* stream_to_;
  base::http::ResponseHead head_;
  bool have_head_ = false;
  base::http::BodyBuffer body_;
  std::optional<base::Error> write_error_;
};

// The context's tokens become secrets of the run: the access token it sends, and the refresh token
// stored beside it, which a server that issued it can echo as well. A token too long to be a real
// one is refused instead, before it is learnt or sent.
base::Status addContextSecrets(base::Logger& log, const RequestContext& rc) {
  // Both checks run before AddSecret, so an overlong token is refused before the logger learns it
  // or it is sent.
  if (auto st = config::CheckStoredTokens(rc.Profile, rc.Identity); !st) return st;
  if (auto st = base::CheckSecretLength(rc.Identity + " access token", rc.AccessToken); !st) {
    return st;
  }
  log.AddSecret(rc.AccessToken);
  // Any identity other than bot takes the user's stored token for its refresh token.
  const std::optional<config::Token>& stored = rc.Identity == config::kIdentityBot
                                                   ? rc.Profile.Identities.Bot.Token
                                                   : rc.Profile.Identities.User.Token;
  if (stored) log.AddSecret(stored->RefreshToken);
  return {};
}

// Do and DoStream: one request; w is null for Do.
CallResult Call(base::http::Client& http, base::Logger& log, const RequestContext& rc,
                const Request& req, base::Writer* w, bool stream) {
  // Built first so that every return below, even the writer check, closes a streamed body.
  BodyCloser closer(req.BodyReader);
  if (stream && w == nullptr) return Failed(base::Error("open platform stream writer is required"));
  // Also a context made without RequestContext: what a server echoes of its tokens is masked.
  if (auto st = addContextSecrets(log, rc); !st) return Failed(st.error());
  const Messages& msg = stream ? kStreamMessages : kDoMessages;

  // " get " becomes "GET"; a blank method is refused before the policy is checked.
  const std::string method = base::AsciiUpper(base::TrimSpace(req.Method));
  if (method.empty()) return Failed(base::Error("open platform request method is required"));

  // An explicit policy on the request overrides the one derived from the path.
  const IdentityPolicy policy = req.IdentityPolicy.value_or(IdentityPolicyForPath(req.Path));
  if (auto valid = validateIdentityPolicy(policy, rc.Identity, req.Path); !valid) {
    log.Error("open platform identity policy rejected", {{"method", method},
                                                         {"path", req.Path},
                                                         {"identity", rc.Identity},
                                                         {"error", valid.error().text()}});
    return Failed(valid.error());
  }

  // URL errors return unlogged, because nothing has been sent yet and no started record exists.
  const base::Query query = mergeQuery(policy, req.Query, rc.CommonQuery);
  auto url = buildURL(rc.BaseURL, req.Path, query);
  if (!url) return Failed(url.error());

  base::http::Request http_req;
  http_req.method = method;
  http_req.url = std::move(*url);
  http_req.headers = cloneHeaders(req, rc, stream ? "*/*" : "application/json");
  // When a reader is set, Body is ignored entirely.
  if (req.BodyReader != nullptr) {
    http_req.body_reader = req.BodyReader;
  } else {
    http_req.body = req.Body;
  }

  log.Info(msg.started, {{"method", method}, {"path", req.Path}, {"identity", rc.Identity}});

  auto build_failed = [&](const base::Error& cause) {
    log.Error(msg.build_failed, {{"method", method}, {"path", req.Path}, {"error", cause.text()}});
    return Failed(base::Error::Wrap("build open platform request", cause));
  };
  // Headers are checked before transport, so a header fault is reported even on an insecure base
  // URL.
  if (auto valid = validateHeaders(http_req.headers); !valid) return build_failed(valid.error());
  if (auto safe = checkTokenTransport(http_req, rc); !safe) return build_failed(safe.error());

  CallSink sink(stream ? w : nullptr);
  auto sent = http.Send(http_req, sink);
  if (!sent) {
    const base::http::SendError& failure = sent.error();
    // A transport-side build failure shares the log message and wrapping of the local checks.
    if (failure.stage == base::http::FailureStage::kBuild) return build_failed(failure.error);
    // With no head, nothing came back and the response stays empty.
    if (!sink.have_head()) {
      log.Error(msg.perform_failed,
                {{"method", method}, {"path", req.Path}, {"error", failure.error.text()}});
      return Failed(base::Error::Wrap("perform open platform request", failure.error));
    }
    // For Do, a head with a broken body is a read failure with an empty response, even when the
    // status was a success.
    if (!stream) {
      log.Error(msg.read_failed,
                {{"method", method}, {"path", req.Path}, {"error", failure.error.text()}});
      return Failed(base::Error::Wrap("read open platform response", failure.error));
    }
    // The partial response carries the status and headers but no body; the successful part of a
    // stream is already in the writer.
    Response partial{sink.head().status, sink.head().headers, {}};
    if (base::http::IsSuccess(sink.head().status)) {
      // A failed write is the writer's own error; otherwise the body stopped arriving.
      const base::Error& cause = sink.write_error() ? *sink.write_error() : failure.error;
      log.Error("copy open platform stream response failed",
                {{"method", method}, {"path", req.Path}, {"error", cause.text()}});
      return Failed(base::Error::Wrap("copy open platform response", cause), std::move(partial));
    }
    // A failed-status stream was buffering its error body when the read broke off.
    log.Error(msg.read_failed,
              {{"method", method}, {"path", req.Path}, {"error", failure.error.text()}});
    return Failed(base::Error::Wrap("read open platform response", failure.error),
                  std::move(partial));
  }

  // For a streamed success the buffer is empty, because the body went to the writer.
  Response response{sink.head().status, sink.head().headers, sink.TakeBody()};
  if (!base::http::IsSuccess(response.StatusCode)) {
    std::string text;
    const std::string location = sink.head().headers.Get("Location");
    // After a 307 or 308 the transport would resend the request body, which a reader cannot supply
    // again. The target is redacted, masked and cut to kSnippetLimit bytes before it is shown.
    if (req.BodyReader != nullptr && (response.StatusCode == 307 || response.StatusCode == 308) &&
        !location.empty()) {
      // The transport follows such a redirect with any other body; a streamed one is gone.
      const std::string shown = base::RedactedURL(location);
      text = fmt::format(
          "the server asked to send the upload again to {}, which a streamed upload does not do",
          base::Quote(log.secrets().Mask()->Apply(shown, std::min(shown.size(), kSnippetLimit))));
    } else {
      // The error text is built from at most kSnippetLimit bytes of the body, with known secrets
      // masked.
      text = base::http::ErrorBodyText(response.Body, kSnippetLimit, *log.secrets().Mask());
    }
    base::Error error(base::http::StatusErrorText("open platform request failed with status",
                                                  response.StatusCode, text));
    log.Error(msg.request_failed, {{"method", method},
                                   {"path", req.Path},
                                   {"status_code", response.StatusCode},
                                   {"error", error.text()}});
    // A failed status keeps its full response, so callers can still read the body.
    return Failed(std::move(error), std::move(response));
  }
  log.Info(msg.completed,
           {{"method", method}, {"path", req.Path}, {"status_code", response.StatusCode}});
  return CallResult{std::move(response), std::nullopt};
}

}  // namespace

// kAny, and any value outside the three cases, is shown as "any".
std::string PolicyName(IdentityPolicy policy) {
  switch (policy) {
    case IdentityPolicy::kUserOnly:
      return "user_only";
    case IdentityPolicy::kBotOnly:
      return "bot_only";
    case IdentityPolicy::kAny:
      break;
  }
  return "any";
}

// Example: kUserOnly with identity "bot" sets only to "user" and fails with a message naming that
// identity; kAny never fails.
base::Status validateIdentityPolicy(IdentityPolicy policy, std::string_view identity,
                                    std::string_view path) {
  const char* only = nullptr;
  if (policy == IdentityPolicy::kUserOnly && identity != config::kIdentityUser) only = "user";
  if (policy == IdentityPolicy::kBotOnly && identity != config::kIdentityBot) only = "bot";
  if (only == nullptr) return {};
  return base::Fail(
      base::Errorf("open platform path {} only supports --as {}", base::Quote(path), only));
}

base::Result<RequestContext> ProfileAuthProvider::Resolve(const config::Profile& profile,
                                                          const config::IdentityKind& identity) {
  // An empty identity takes the profile's default.
  config::IdentityKind kind = identity.empty() ? profile.DefaultIdentityOrUser() : identity;

  // The base URL is checked before the token, so an unconfigured profile reports the URL first. A
  // blank environment is shown as "dev" in the hint.
  if (base::TrimSpace(profile.OpenPlatformBaseURL).empty()) {
    std::string env = profile.Environment;
    if (base::TrimSpace(env).empty()) env = "dev";
    return base::Fail(base::Errorf(
        "open platform base url is not configured; run `tolvane config add --env {} --name {}` "
        "first",
        env, profile.Name));
  }
  auto token = tokenForIdentity(profile, kind);
  if (!token) return base::Fail(token.error());

  // CommonQuery is left empty here.
  RequestContext rc;
  rc.Profile = profile;
  rc.Identity = kind;
  rc.BaseURL = TrimRightSlashes(profile.OpenPlatformBaseURL);
  rc.AccessToken = token->AccessToken;
  return rc;
}

// A null logger is held as LoggerOrQuiet, which is why the header promises that nothing is
// written.
Client::Client(base::http::Client* http_client, base::Logger* logger,
               std::shared_ptr<AuthProvider> auth_provider)
    : http_client_(http_client != nullptr ? http_client : &base::http::DefaultClient()),
      logger_(logger),
      auth_provider_(auth_provider != nullptr ? std::move(auth_provider)
                                              : std::make_shared<ProfileAuthProvider>()) {}

base::Result<RequestContext> Client::RequestContext(const config::Profile& profile,
                                                    const config::IdentityKind& identity) const {
  // A resolved context still fails if its stored tokens fail the secret checks; Call repeats those
  // checks for contexts that were not made here.
  auto rc = auth_provider_->Resolve(profile, identity);
  // The tokens read from the profile are secrets of the run from here on.
  if (rc) {
    if (auto st = addContextSecrets(*logger_, *rc); !st) return base::Fail(st.error());
  }
  return rc;
}

CallResult Client::Do(const openplatform::RequestContext& rc, const Request& req) const {
  // Do passes no writer and stream false, so the answer is buffered and Accept defaults to JSON.
  return Call(*http_client_, *logger_, rc, req, nullptr, false);
}

CallResult Client::DoStream(const openplatform::RequestContext& rc, const Request& req,
                            base::Writer* w) const {
  // DoStream requires w; a null writer fails after the body is closed.
  return Call(*http_client_, *logger_, rc, req, w, true);
}

std::shared_ptr<Client> New(base::http::Client* http_client, base::Logger* logger,
                            std::shared_ptr<AuthProvider> auth_provider) {
  return std::make_shared<Client>(http_client, logger, std::move(auth_provider));
}

// Example: " 42 " is trimmed and escaped as "42". The input " .. " fails, and its message quotes
// the id untrimmed.
base::Result<std::string> PathSegment(std::string_view name, std::string_view id) {
  std::string_view trimmed = base::TrimSpace(id);
  if (trimmed.empty()) return base::Fail(base::Errorf("{} is required", name));
  if (trimmed == "." || trimmed == "..") {
    return base::Fail(base::Errorf("{} {} is not valid", name, base::Quote(id)));
  }
  return base::EscapePathSegment(trimmed);
}

}  // namespace tolvane::openplatform
