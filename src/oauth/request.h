#pragma once

// Shared by the OAuth requests of this component; not part of its interface.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/log.h"
#include "base/secret.h"
#include "base/url.h"

namespace tolvane::oauth::internal {

// The caller's client, or the shared default one.
base::http::Client& ClientOr(base::http::Client* client);

// Whether a request may go to a URL: it must parse, carry no user information (the requests
// authenticate by their bodies alone, and the transport would turn a user and password into a
// header), and pass base::IsSecureTransport, so that a code, a verifier or an app secret never
// crosses the network in the clear. Errors show the URL without its user information.
base::Status CheckRequestUrl(const std::string& url);
base::Status CheckRequestUrl(const base::Url& url);

// The first failure among a record's field reads, or success.
base::Status FirstFailure(std::initializer_list<base::Status> reads);

// How an operation words the failures of its request: each phrase wraps the cause of its step
// ("build token request: %w"); an answer outside 200-299 fails with "<status> with status %d:
// %s" ("token request failed with status 400: ...").
struct Phrases {
  std::string build;
  std::string perform;
  std::string status;
  std::string decode;
};

// The step a request failed in, for an operation that logs each step apart.
enum class Step { kBuild, kPerform, kStatus, kDecode };

struct Failure {
  Step step;
  base::Error error;  // already worded with the operation's phrase
  int status = 0;     // kStatus: the answer's status
};

// An error answer's text is its first this many bytes; the rest is never read. A server's
// message in a good answer is bounded the same way.
inline constexpr std::size_t kErrorTextBytes = 4096;

// A good answer cannot hold more than this before its JSON value has ended.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// Sends one OAuth request and reads its answer with bounds. The URL must pass CheckRequestUrl,
// and so must every redirect target of a request that follows them (checked before it is
// contacted). An answer outside 200-299 fails with the status phrase and its first 4096 bytes,
// trimmed, with the secrets of mask (the run's, the request's own among them) masked; it is read
// mask.LongestSpelling() bytes past them, so that a secret across the cut is masked whole, and
// then the transfer stops (a connection that breaks earlier leaves what came). A good answer is
// read only to the end of its first JSON value, which must end within kMaxAnswerBytes; what
// follows is never read. Returns the text up to that end. Every error text is masked.
std::expected<std::string, Failure> SendForJSON(base::http::Client& client,
                                                base::http::Request request, const Phrases& phrases,
                                                const base::SecretMask& mask = base::SecretMask());

// Decodes the first JSON value of body as a record: decode gets the value's object, or null for
// a JSON null (a record with every field empty).
template <typename Decode>
auto DecodeRecord(std::string_view body, Decode decode) -> decltype(decode(nullptr)) {
  auto value = base::json::ParseFirst(body);
  if (!value) return base::Fail(value.error());
  auto object = base::json::RecordObject(*value);
  if (!object) return base::Fail(object.error());
  return decode(*object);
}

// SendForJSON, then the answer decoded as a record (DecodeRecord); a failure to decode it is
// worded with the decode phrase.
template <typename Decode>
auto RequestRecord(base::http::Client& client, base::http::Request request, const Phrases& phrases,
                   const base::SecretMask& mask, Decode decode)
    -> std::expected<typename decltype(decode(nullptr))::value_type, Failure> {
  auto text = SendForJSON(client, std::move(request), phrases, mask);
  if (!text) return std::unexpected(std::move(text.error()));
  auto record = DecodeRecord(*text, decode);
  if (!record) {
    return std::unexpected(
        Failure{Step::kDecode, base::Error::Wrap(phrases.decode, mask.Apply(record.error()))});
  }
  return std::move(*record);
}

}  // namespace tolvane::oauth::internal
