#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/secret.h"
#include "base/url.h"

namespace tolvane::base::http {

// Header set: names in canonical form ("Content-Type") -> values in order.
class Headers {
 public:
  // Canonical form: the first letter and every letter after a hyphen upper case, the rest lower.
  static std::string Canonical(std::string_view name);
  void Set(std::string_view name, std::string value);  // replaces the whole entry
  void Add(std::string_view name, std::string value);
  // The first value, or empty.
  std::string Get(std::string_view name) const;
  const std::vector<std::string>* Values(std::string_view name) const;
  void Del(std::string_view name);
  bool empty() const { return map_.empty(); }
  const std::map<std::string, std::vector<std::string>>& map() const { return map_; }

 private:
  std::map<std::string, std::vector<std::string>> map_;
};

struct Request {
  std::string method;
  std::string url;
  // Exactly the headers sent. The transport adds only Host and the body's framing
  // (Content-Length, or Transfer-Encoding: chunked), and ignores framing headers given here.
  Headers headers;
  // Sent when body_reader is null. An empty body sends no bytes; POST, PUT and PATCH then
  // still say "Content-Length: 0".
  std::string body;
  // Streamed with no declared length (chunked). Never closed by the transport; a read error
  // stops the request and becomes the cause of its transport error.
  Reader* body_reader = nullptr;
  // Zero: no overall limit.
  std::chrono::milliseconds timeout{0};
  // Whether a redirect is followed or its answer returned as the response. Requests that carry
  // a credential in their body (the OAuth exchanges) must not be re-sent elsewhere.
  bool follow_redirects = true;
  // When set, every URL the request would reach (the first one and each redirect target) must
  // pass it before it is contacted; a URL it refuses ends the request with its error, and
  // nothing goes to that URL.
  std::function<Status(const Url& url)> admit;
};

struct ResponseHead {
  int status = 0;
  Headers headers;
};

// Receives the response of one request as it arrives. OnHead comes once, before any body byte;
// an error returned from either stops the transfer, and the client returns that error.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual Status OnHead(const ResponseHead& head) = 0;
  virtual Status OnBody(std::string_view chunk) = 0;
};

// Why a Send failed:
//   kBuild      the request cannot be sent as given (method, URL, a header name or value that
//               would break the request line or headers, a URL its admission check refuses);
//               nothing was sent.
//   kRequest    no transfer could be set up.
//   kTransport  before the final response head arrived whole: connection, TLS, redirects (one
//               to a URL the admission check refuses among them), time-out, an answer that is
//               no HTTP, a head that broke off or whose framing misleads (see Client), or the
//               body reader's error (kept as the cause). The text names the method and URL:
//               `POST http://host/x: cannot connect to host port 80: connection refused`, or
//               `... cannot connect to proxy proxyhost port 3128: ...` when that was the proxy.
//   kSink       the sink returned an error; that error, unchanged.
//   kBody       the connection failed after the head, while the body was arriving.
enum class FailureStage { kRequest, kBuild, kTransport, kSink, kBody };

struct SendError {
  FailureStage stage;
  Error error;
  // The answer's status when its head had arrived before the failure (kSink, kBody); else 0.
  int status = 0;
};

// An HTTP client. The default one is built on libcurl: only the headers the caller chose,
// protocols http and https, TLS verification on, proxies from the environment but never for
// loopback, bodies streamed both ways. Redirects (301, 302, 303, 307, 308 with a Location) are
// followed up to 10: on 301, 302 and 303 every method but HEAD becomes GET and the body is
// dropped; on 307 and 308 method and body go again, and a streamed body, which cannot be
// replayed, ends the request with the redirect as the response. Authorization and cookies are
// dropped for good once the scheme, host or port changes; a Location of another scheme than
// http or https is an error and never tried. An answer is delivered only when its head arrived
// whole and can be taken at its word: a Content-Length that is not one plain decimal number (or
// two different ones), a Content-Encoding other than identity that the request did not ask for
// (no Accept-Encoding), and a 206 to a request without a Range are refused before the head is
// delivered.
class Client {
 public:
  virtual ~Client() = default;
  // Sends one request. On success the head was delivered and the whole body handed to sink.
  virtual std::expected<void, SendError> Send(const Request& request, ResponseSink& sink) = 0;
};

// The shared default client (no overall time-out).
Client& DefaultClient();

// A sink that keeps the head and the whole body in memory.
class BufferSink : public ResponseSink {
 public:
  Status OnHead(const ResponseHead& head) override {
    head_ = head;
    return {};
  }
  Status OnBody(std::string_view chunk) override {
    body_.append(chunk);
    return {};
  }
  const ResponseHead& head() const { return head_; }
  const std::string& body() const { return body_; }

 private:
  ResponseHead head_;
  std::string body_;
};

// Whether an answer's status is a success: 200 to 299.
inline bool IsSuccess(int status) { return status >= 200 && status <= 299; }
// The text a failed answer contributes to its error: the body with white space trimmed from both
// ends, cut to its first limit bytes, with the run's secrets masked (SecretMask::Apply with the
// limit: masked before it is cut, so an occurrence across the cut is masked whole when the body
// reaches mask.LongestSpelling() bytes past it); a text that was cut ends in cut_mark. A body
// that broke off before its end (complete false) is masked as cut at its end too. This is where
// a server's text enters an error, so that no later quoting can hide a secret in it.
std::string ErrorBodyText(std::string_view body, std::size_t limit, const SecretMask& mask,
                          std::string_view cut_mark = "", bool complete = true);

// The error of an answer outside 200-299: "<lead> <status>: <text>" ("token request failed with
// status 400: ..."), where text is what ErrorBodyText made of its body; an answer without text
// ends at its status.
std::string StatusErrorText(std::string_view lead, int status, std::string_view text);

// The body size a response head declares (Content-Length), capped at limit: what a buffer
// collecting the body may reserve at once, so that a large answer is not copied again and again
// while its buffer doubles. Without a usable declaration: 0. The cap keeps a hostile length from
// claiming memory the body never fills.
std::size_t DeclaredBodySize(const ResponseHead& head, std::size_t limit);
// The most a buffered body reserves from its declaration.
inline constexpr std::size_t kMaxReservedBodyBytes = std::size_t{256} << 20;

// Collects a response body in memory. A large buffer asks for huge pages and has its pages
// mapped a few MiB ahead of the copy in one call each: touching thousands of fresh small pages
// one by one costs more than receiving the body. Mapping runs only a step ahead of what has
// arrived, so a reservation the body never fills claims address space, not memory.
class BodyBuffer {
 public:
  // Makes room for n bytes in all (see DeclaredBodySize for n).
  void Reserve(std::size_t n);
  void Append(std::string_view chunk);
  std::size_t size() const { return data_.size(); }
  std::string_view view() const { return data_; }
  // Moves the body out; the buffer is empty afterwards.
  std::string Take();

 private:
  void Grow(std::size_t n);
  void MapAhead(std::size_t need);

  std::string data_;
  // The first byte from data_.data() whose page may still be unmapped (large buffers only).
  std::size_t mapped_ = 0;
  bool large_ = false;
};

// One whole answer, read into memory.
struct BufferedResponse {
  int status = 0;
  Headers headers;
  std::string body;
  // The body went on past the cap; what is beyond it was not read.
  bool truncated = false;
};

// Sends request and reads the answer into memory: the whole body, or with max_body above zero
// at most its first max_body bytes (the transfer stops there). Any status is a response; the
// caller judges it.
std::expected<BufferedResponse, SendError> Fetch(Client& client, const Request& request,
                                                 std::size_t max_body = 0);

}  // namespace tolvane::base::http
