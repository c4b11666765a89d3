#include "oauth/request.h"

#include <algorithm>
#include <utility>

#include "base/secret.h"
#include "base/text.h"
#include "base/url.h"

namespace tolvane::oauth::internal {

namespace {

// An error answer's text is its start; the rest is never read.
constexpr std::size_t kErrorTextBytes = 4096;

// shown: the URL as the caller wrote it, for the error text.
base::Status CheckParsedUrl(const base::Url& url, std::string_view shown) {
  if (!url.userinfo.empty()) {
    return base::Fail(
        base::Errorf("user information in URL {} refused", base::Quote(base::RedactedURL(shown))));
  }
  if (url.scheme != "http" || base::IsLoopbackHost(url.host)) return {};
  return base::Fail(
      base::Errorf("plain http to host {} refused; use https", base::Quote(url.host)));
}

// Reads an answer as far as SendForJSON reads it, then stops the transfer by failing: an error
// answer to its first bytes, a good one to the end of its first JSON value.
class AnswerSink : public base::http::ResponseSink {
 public:
  explicit AnswerSink(std::size_t error_text_bytes) : error_text_bytes_(error_text_bytes) {}

  base::Status OnHead(const base::http::ResponseHead& head) override {
    status_ = head.status;
    have_head_ = true;
    return {};
  }

  base::Status OnBody(std::string_view chunk) override {
    if (!base::http::IsSuccess(status_)) {
      body_.append(chunk.substr(0, error_text_bytes_ - body_.size()));
      if (body_.size() < error_text_bytes_) return {};
    } else {
      auto end = value_end_.Feed(chunk);
      std::string_view part = end ? chunk.substr(0, *end) : chunk;
      if (part.size() > kMaxAnswerBytes - body_.size()) {
        return base::Fail(base::Errorf("response exceeds {} MiB before its JSON value ends",
                                       kMaxAnswerBytes >> 20));
      }
      body_.append(part);
      if (!end) return {};
    }
    complete_ = true;
    return base::Fail("response read as far as needed");
  }

  int status() const { return status_; }
  bool have_head() const { return have_head_; }
  // Everything needed was read and the transfer stopped on purpose.
  bool complete() const { return complete_; }
  std::string& body() { return body_; }

 private:
  std::size_t error_text_bytes_;
  int status_ = 0;
  bool have_head_ = false;
  bool complete_ = false;
  base::json::FirstValueEnd value_end_;
  std::string body_;
};

}  // namespace

base::http::Client& ClientOr(base::http::Client* client) {
  return client != nullptr ? *client : base::http::DefaultClient();
}

base::Logger& LoggerOr(base::Logger* logger) {
  return logger != nullptr ? *logger : base::Logger::Discard();
}

base::Status CheckRequestUrl(const std::string& url) {
  auto parsed = base::Url::Parse(url);
  if (!parsed) return base::Fail(parsed.error());
  return CheckParsedUrl(*parsed, url);
}

base::Status CheckRequestUrl(const base::Url& url) { return CheckParsedUrl(url, url.String()); }

base::Status CheckEndpoint(std::string_view key, const std::string& endpoint) {
  if (endpoint.empty()) return {};
  auto parsed = base::Url::Parse(endpoint);
  const std::string shown = base::Quote(base::RedactedURL(endpoint));
  if (parsed && !parsed->host.empty() &&
      (parsed->scheme == "https" ||
       (parsed->scheme == "http" && base::IsLoopbackHost(parsed->host)))) {
    if (parsed->userinfo.empty()) return {};
    return base::Fail(base::Errorf(
        "authorization server metadata names {} {} that carries user information", key, shown));
  }
  return base::Fail(base::Errorf(
      "authorization server metadata names {} {} that is not https; only a loopback host may use "
      "plain http",
      key, shown));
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

base::Status FirstFailure(std::initializer_list<base::Status> reads) {
  for (const base::Status& st : reads) {
    if (!st) return st;
  }
  return {};
}

std::expected<std::string, Failure> SendForJSON(base::http::Client& client,
                                                base::http::Request request, const Phrases& phrases,
                                                std::initializer_list<std::string_view> secrets) {
  auto fail = [&](Step step, std::string_view phrase, const base::Error& cause) {
    return std::unexpected(Failure{step, base::Error::Wrap(phrase, Masked(cause, secrets))});
  };
  if (auto st = CheckRequestUrl(request.url); !st) {
    return fail(Step::kBuild, phrases.build, st.error());
  }
  request.admit = [](const base::Url& url) { return CheckRequestUrl(url); };

  std::size_t longest_secret = 0;
  for (std::string_view secret : secrets) longest_secret = std::max(longest_secret, secret.size());
  AnswerSink sink(kErrorTextBytes + longest_secret);
  auto sent = client.Send(request, sink);
  if (!sent && !sink.complete()) {
    const base::http::SendError& failure = sent.error();
    switch (failure.stage) {
      // The request was built; that the transport cannot send it is a failure to perform it.
      case base::http::FailureStage::kBuild:
      case base::http::FailureStage::kRequest:
      case base::http::FailureStage::kTransport:
        return fail(Step::kPerform, phrases.perform, failure.error);
      case base::http::FailureStage::kSink:
      case base::http::FailureStage::kBody:
        if (!sink.have_head()) return fail(Step::kPerform, phrases.perform, failure.error);
        // Reading the answer is part of decoding it; an error answer that broke off is told
        // by what came of it.
        if (base::http::IsSuccess(sink.status()))
          return fail(Step::kDecode, phrases.decode, failure.error);
        break;
    }
  }
  if (!base::http::IsSuccess(sink.status())) {
    // Masked before the cut, so that a secret across the cut is masked whole.
    const std::string masked = Masked(sink.body(), secrets);
    const std::string text = base::http::ErrorBodyText(
        std::string_view(masked).substr(0, kErrorTextBytes), kErrorTextBytes);
    return std::unexpected(Failure{
        Step::kStatus, base::Errorf("{} with status {}: {}", phrases.status, sink.status(), text),
        sink.status()});
  }
  return std::move(sink.body());
}

}  // namespace tolvane::oauth::internal
