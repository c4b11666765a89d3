#include "oauth/request.h"

#include "base/secret.h"
#include "base/text.h"
#include "base/url.h"

namespace tolvane::oauth::internal {

base::http::Client& ClientOr(base::http::Client* client) {
  return client != nullptr ? *client : base::http::DefaultClient();
}

base::Logger& LoggerOr(base::Logger* logger) {
  return logger != nullptr ? *logger : base::Logger::Discard();
}

base::Status CheckRequestUrl(const std::string& url) {
  auto parsed = base::Url::Parse(url);
  if (!parsed) return base::Fail(parsed.error());
  if (parsed->scheme != "http" || base::IsLoopbackHost(parsed->host)) return {};
  return base::Fail(
      base::Errorf("plain http to host {} refused; use https", base::Quote(parsed->host)));
}

base::Status CheckEndpoint(std::string_view key, const std::string& endpoint) {
  if (endpoint.empty()) return {};
  auto parsed = base::Url::Parse(endpoint);
  if (parsed && !parsed->host.empty() &&
      (parsed->scheme == "https" ||
       (parsed->scheme == "http" && base::IsLoopbackHost(parsed->host)))) {
    return {};
  }
  return base::Fail(base::Errorf(
      "authorization server metadata names {} {} that is not https; only a loopback host may use "
      "plain http",
      key, base::Quote(endpoint)));
}

std::string Masked(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::string out(text);
  for (std::string_view secret : secrets) out = base::MaskSecret(out, secret);
  return out;
}

base::Error Masked(const base::Error& error, std::initializer_list<std::string_view> secrets) {
  base::Error out = error;
  for (std::string_view secret : secrets) out = base::MaskSecret(out, secret);
  return out;
}

std::string ErrorBodyText(std::string_view body) {
  return std::string(base::TrimSpace(body.substr(0, 4096)));
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

base::Status FirstFailure(std::initializer_list<base::Status> reads) {
  for (const base::Status& st : reads) {
    if (!st) return st;
  }
  return {};
}

bool BodyBrokeOff(const base::http::SendError& error) {
  return error.stage == base::http::FailureStage::kBody;
}

}  // namespace tolvane::oauth::internal
