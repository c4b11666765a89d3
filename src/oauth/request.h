#pragma once

// Shared by the OAuth requests of this component; not part of its interface.

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/log.h"

namespace tolvane::oauth::internal {

// The caller's client, or the shared default one.
base::http::Client& ClientOr(base::http::Client* client);
// The caller's logger, or one that writes nothing.
base::Logger& LoggerOr(base::Logger* logger);

// Building a request: its URL must parse, and plain http goes only to a loopback host, so that a
// code, a verifier or an app secret never crosses the network in the clear. A URL of another
// scheme (or none) is left to the transport to refuse.
base::Status CheckRequestUrl(const std::string& url);

// Whether an endpoint named by a metadata document is https, or http on a loopback host. An
// empty endpoint passes (the caller refuses a profile without one).
base::Status CheckEndpoint(std::string_view key, const std::string& endpoint);

// Text that came from a server with each of the secrets in it masked; errors whose text carries
// none of them stay as they are.
std::string Masked(std::string_view text, std::initializer_list<std::string_view> secrets);
base::Error Masked(const base::Error& error, std::initializer_list<std::string_view> secrets);

// The text of an error answer: its first 4096 bytes with white space trimmed.
std::string ErrorBodyText(std::string_view body);

bool IsSuccess(int status);

// Whether a fetch failed while the answer's body was arriving: reading the answer is part of
// decoding it, everything before is part of performing the request.
bool BodyBrokeOff(const base::http::SendError& error);

// The first failure among a record's field reads, or success.
base::Status FirstFailure(std::initializer_list<base::Status> reads);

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

}  // namespace tolvane::oauth::internal
