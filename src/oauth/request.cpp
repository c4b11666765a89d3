#include "oauth/request.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/url.h"

namespace tolvane::oauth::internal {

namespace {

// shown: the URL as the caller wrote it, for the error text.
base::Status CheckParsedUrl(const base::Url& url, std::string_view shown) {
  if (!url.userinfo.empty()) {
    return base::Fail(
        base::Errorf("user information in URL {} refused", base::Quote(base::RedactedURL(shown))));
  }
  if (base::IsSecureTransport(url)) return {};
  if (url.scheme == "http" && !url.host.empty()) {
    return base::Fail(
        base::Errorf("plain http to host {} refused; use https", base::Quote(url.host)));
  }
  return base::Fail(
      base::Errorf("URL {} refused; use https", base::Quote(base::RedactedURL(shown))));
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

base::Status CheckRequestUrl(const std::string& url) {
  auto parsed = base::Url::Parse(url);
  if (!parsed) return base::Fail(parsed.error());
  return CheckParsedUrl(*parsed, url);
}

base::Status CheckRequestUrl(const base::Url& url) { return CheckParsedUrl(url, url.String()); }

base::Status FirstFailure(std::initializer_list<base::Status> reads) {
  for (const base::Status& st : reads) {
    if (!st) return st;
  }
  return {};
}

std::expected<std::string, Failure> SendForJSON(base::http::Client& client,
                                                base::http::Request request, const Phrases& phrases,
                                                const base::SecretMask& mask) {
  auto fail = [&](Step step, std::string_view phrase, const base::Error& cause) {
    return std::unexpected(Failure{step, base::Error::Wrap(phrase, mask.Apply(cause))});
  };
  if (auto st = CheckRequestUrl(request.url); !st) {
    return fail(Step::kBuild, phrases.build, st.error());
  }
  request.admit = [](const base::Url& url) { return CheckRequestUrl(url); };

  AnswerSink sink(kErrorTextBytes + mask.LongestSpelling());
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
    // The text is the answer's first kErrorTextBytes bytes, trimmed: the cut counts from the
    // answer's start, whatever was read past it for the masking. An answer that broke off
    // earlier is cut where it broke off.
    const std::string_view body = sink.body();
    const std::string_view trimmed = base::TrimSpace(body);
    const std::size_t lead =
        trimmed.empty() ? body.size() : static_cast<std::size_t>(trimmed.data() - body.data());
    const bool broke_off = !sent && !sink.complete();
    const std::string text = base::http::ErrorBodyText(
        body, kErrorTextBytes - std::min(lead, kErrorTextBytes), mask, "", !broke_off);
    return std::unexpected(Failure{Step::kStatus,
                                   base::Error(base::http::StatusErrorText(
                                       phrases.status + " with status", sink.status(), text)),
                                   sink.status()});
  }
  return std::move(sink.body());
}

}  // namespace tolvane::oauth::internal
