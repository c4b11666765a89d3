#include "base/http.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "base/curl.h"
#include "base/env.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"

namespace tolvane::base::http {

namespace {

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

// Controls other than tab would let a value end the header line or smuggle another one in.
bool IsValidFieldValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// libcurl's messages capitalise each clause ("Failed to connect ...: Couldn't connect to
// server"); error texts here are lower case throughout. A word with a capital past its first
// letter is a name ("SSL", "OpenSSL/3.0.2") and keeps its spelling.
std::string LowerClauses(std::string text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool clause_start = i == 0 || (i >= 2 && text[i - 2] == ':' && text[i - 1] == ' ');
    if (!clause_start || !std::isupper(static_cast<unsigned char>(text[i]))) continue;
    bool name = false;
    for (std::size_t j = i + 1; j < text.size() && text[j] != ' ' && text[j] != ':'; ++j) {
      name = name || std::isupper(static_cast<unsigned char>(text[j]));
    }
    if (!name) text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return text;
}

// Proxies come from the environment (libcurl reads http_proxy, https_proxy, all_proxy), but
// loopback addresses are always reached directly.
std::string NoProxyList() {
  std::string env = Getenv("no_proxy");
  if (env.empty()) env = Getenv("NO_PROXY");
  if (TrimBlanks(env) == "*") return "*";
  std::string list = "localhost,127.0.0.0/8,::1";
  if (!TrimBlanks(env).empty()) list = env + "," + list;
  return list;
}

// The proxy libcurl takes from the environment for a URL of this scheme, looked up as it does:
// http_proxy for http (never HTTP_PROXY, which a CGI program gets from a request's Proxy header),
// https_proxy or HTTPS_PROXY for https, else all_proxy or ALL_PROXY; an empty value counts as
// unset. Empty: none.
std::string EnvironmentProxy(std::string_view scheme) {
  std::string proxy = Getenv(scheme == "https" ? "https_proxy" : "http_proxy");
  if (proxy.empty() && scheme == "https") proxy = Getenv("HTTPS_PROXY");
  if (proxy.empty()) proxy = Getenv("all_proxy");
  if (proxy.empty()) proxy = Getenv("ALL_PROXY");
  return proxy;
}

constexpr int kMaxRedirects = 10;

constexpr std::string_view kHeadBrokeOff =
    "the server closed the connection in the middle of the answer's head";

constexpr std::string_view kNotHttp = "the server's answer is not HTTP";

// The status of a status line: the three digits after the version and its blank. libcurl reads
// the line more loosely (it skips further blanks), so a line it takes may still have none.
std::optional<int> StatusOf(std::string_view line) {
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view code = line.substr(sp + 1, 3);
  if (code.size() != 3) return std::nullopt;
  int status = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  return status;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one exchange (one hop of a redirect chain), shared with libcurl's callbacks.
struct Transfer {
  ResponseSink* sink = nullptr;
  Reader* reader = nullptr;
  bool follow_redirects = true;
  // What the request asked of the answer's form: an answer in another form is refused.
  bool asked_encoding = false;  // the request named the content codings it takes
  bool asked_range = false;     // the request asked for a part of the resource
  ResponseHead head;            // the response whose head is being read
  std::string last_header;      // for folded continuation lines
  // Some of a head arrived; and the blank line that ends the final one.
  bool head_started = false;
  bool head_complete = false;
  // Why the final head was refused (its framing misleads); the transfer stopped there.
  std::optional<std::string> refused;
  bool delivered = false;
  // The head asked for a redirect that is followed: it was not delivered, and the exchange was
  // stopped there (its body is of no use).
  bool redirected = false;
  std::optional<Error> sink_error;
  std::optional<Error> reader_error;
  // An exception from a sink or a reader (such as running out of memory) must not unwind
  // through libcurl's C frames: it is kept here, the transfer stopped, and it is thrown again
  // once libcurl has returned.
  std::exception_ptr exception;

  bool Deliver() {
    delivered = true;
    auto st = sink->OnHead(head);
    if (!st) {
      sink_error = std::move(st.error());
      return false;
    }
    return true;
  }

  // Whether the head just read is a redirect this client follows. On 307 and 308 the body goes
  // again, so a streamed body, which cannot be read twice, ends the request with this answer.
  bool IsFollowedRedirect() const {
    if (!follow_redirects || !IsRedirectStatus(head.status)) return false;
    if (head.headers.Get("Location").empty()) return false;
    return !((head.status == 307 || head.status == 308) && reader != nullptr);
  }
};

// The values of a header, each element of a comma-separated list apart, blanks trimmed.
std::vector<std::string_view> ListElements(const Headers& headers, std::string_view name) {
  std::vector<std::string_view> out;
  const auto* values = headers.Values(name);
  if (values == nullptr) return out;
  for (const std::string& v : *values) {
    std::string_view rest = v;
    for (;;) {
      auto comma = rest.find(',');
      out.push_back(TrimBlanks(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// Why an answer's head cannot be taken at its word, or nothing. The length must be one plain
// decimal number: the transport would otherwise read a body by a number's leading digits, or by
// the last of two lengths (RFC 9112 makes two different ones an unrecoverable error). The body
// must be the resource as it is: no coding was asked for, so one applied anyway would be saved
// or printed as if it were the content; nor was a part of it, so a 206 answer is not the whole.
std::optional<std::string> MisleadingFraming(const ResponseHead& head, bool asked_encoding,
                                             bool asked_range) {
  // A server's value is shown only in part: a header line may be long.
  auto shown = [](std::string_view v) {
    constexpr std::size_t kShown = 40;
    return v.size() <= kShown ? Quote(v) : Quote(v.substr(0, kShown)) + "...";
  };
  std::optional<std::string_view> length;
  for (std::string_view v : ListElements(head.headers, "Content-Length")) {
    if (v.empty() ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return fmt::format("the answer's Content-Length {} is not a decimal number", shown(v));
    }
    while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
    if (v.size() > 18) return fmt::format("the answer's Content-Length {} is too large", shown(v));
    if (length && *length != v) {
      return fmt::format("the answer declares two lengths, Content-Length {} and {}", *length, v);
    }
    length = v;
  }
  if (!asked_encoding) {
    for (std::string_view coding : ListElements(head.headers, "Content-Encoding")) {
      if (coding.empty() || AsciiLower(coding) == "identity") continue;
      return fmt::format("the answer is encoded as {}, which was not asked for", shown(coding));
    }
  }
  if (head.status == 206 && !asked_range) {
    return std::string(
        "the server sent part of the resource (status 206) though the whole was asked for");
  }
  return std::nullopt;
}

std::size_t OnHeaderLine(Transfer* t, std::string_view line, std::size_t len) {
  // Trailers after the body are not part of the head the sink already has.
  if (t->delivered) return len;
  t->head_started = true;
  // A line without its end is what was left when the connection closed: the head is unfinished,
  // whatever the line holds.
  if (!line.ends_with('\n')) return len;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new response: an interim 1xx or the answer to this hop. A status that cannot be read
    // must not pass for an interim one, whose end would leave the answer's head unfinished.
    auto status = StatusOf(line);
    if (!status) {
      t->refused = std::string(kNotHttp);
      return 0;
    }
    t->head = ResponseHead{};
    t->head.status = *status;
    t->last_header.clear();
    return len;
  }
  if (line.empty()) {
    if (t->head.status < 200) return len;
    t->head_complete = true;
    if (t->IsFollowedRedirect()) {
      t->redirected = true;
      return 0;
    }
    if (auto why = MisleadingFraming(t->head, t->asked_encoding, t->asked_range)) {
      t->refused = std::move(*why);
      return 0;
    }
    if (!t->Deliver()) return 0;
    return len;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous header's last value.
    const auto* values = t->head.headers.Values(t->last_header);
    if (values != nullptr && !values->empty()) {
      std::vector<std::string> joined = *values;
      joined.back() += ' ';
      joined.back() += TrimBlanks(line);
      t->head.headers.Del(t->last_header);
      for (auto& v : joined) t->head.headers.Add(t->last_header, std::move(v));
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  t->head.headers.Add(name, std::string(TrimBlanks(line.substr(colon + 1))));
  t->last_header = std::string(name);
  return len;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  try {
    return OnHeaderLine(t, std::string_view(data, len), len);
  } catch (...) {
    t->exception = std::current_exception();
    return 0;
  }
}

std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  try {
    if (!t->delivered) {
      // A body with no whole head before it is no answer this client reads.
      if (!t->head_complete) {
        t->refused = std::string(kHeadBrokeOff);
        return 0;
      }
      if (!t->Deliver()) return 0;
    }
    if (len == 0) return 0;
    auto st = t->sink->OnBody(std::string_view(data, len));
    if (!st) {
      t->sink_error = std::move(st.error());
      return 0;
    }
    return len;
  } catch (...) {
    t->exception = std::current_exception();
    return 0;
  }
}

std::size_t OnRead(char* buf, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  try {
    auto n = t->reader->Read(buf, len);
    if (!n) {
      t->reader_error = std::move(n.error());
      return CURL_READFUNC_ABORT;
    }
    return std::min(*n, len);
  } catch (...) {
    t->exception = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl::SlistFreeAll(l); }
};
struct UrlCleanup {
  void operator()(CURLU* u) const { curl::UrlCleanup(u); }
};
struct EasyCleanup {
  void operator()(CURL* h) const { curl::EasyCleanup(h); }
};

std::unexpected<SendError> Failed(FailureStage stage, Error e) {
  return std::unexpected<SendError>(SendError{stage, std::move(e)});
}

// One part of the URL the transfer was at when it stopped (after redirects), if known.
std::optional<std::string> EffectiveUrlPart(CURL* h, CURLUPart part) {
  char* url = nullptr;
  if (curl::GetString(h, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<CURLU, UrlCleanup> u(curl::UrlNew());
  char* value = nullptr;
  if (!u || curl::UrlSet(u.get(), CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl::UrlGet(u.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string out(value);
  curl::Free(value);
  return out;
}

// A host as a URL writes it and as libcurl's words name it ("[::1]" and "::1"), alike.
std::string BareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return AsciiLower(host);
}

// Whether the connection that failed was the proxy's, and then the proxy's host and port
// ("<host> port <port>"; a proxy URL's user name and password are never part of them).
// libcurl 7.88 keeps no address of a connection that failed (CURLINFO_PRIMARY_IP stays empty)
// and does not say whether a proxy was used (CURLINFO_USED_PROXY came with 8.7); its words name
// the host and port it tried: "Failed to connect to <host> port <port> after ...". Those were the
// proxy's when the host is that of the proxy the environment sets for the URL's scheme and they
// are not the URL's own host and port, which is what a connection without the proxy names.
std::optional<std::string> RefusingProxy(CURL* h, std::string_view said) {
  constexpr std::string_view kLead = "Failed to connect to ";
  constexpr std::string_view kPort = " port ";
  if (!said.starts_with(kLead)) return std::nullopt;
  said.remove_prefix(kLead.size());
  const auto port_at = said.find(kPort);
  if (port_at == std::string_view::npos || port_at == 0) return std::nullopt;
  const std::string_view tried_host = said.substr(0, port_at);
  std::string_view tried_port = said.substr(port_at + kPort.size());
  tried_port = tried_port.substr(0, tried_port.find(' '));
  if (tried_port.empty() || !std::all_of(tried_port.begin(), tried_port.end(),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }

  auto scheme = EffectiveUrlPart(h, CURLUPART_SCHEME);
  auto host = EffectiveUrlPart(h, CURLUPART_HOST);
  auto port = EffectiveUrlPart(h, CURLUPART_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  if (BareHost(tried_host) == BareHost(*host) && tried_port == *port) return std::nullopt;

  // The proxy's host, read as libcurl reads a proxy: a missing scheme is guessed.
  const std::string proxy = EnvironmentProxy(*scheme);
  if (proxy.empty()) return std::nullopt;
  std::unique_ptr<CURLU, UrlCleanup> u(curl::UrlNew());
  char* proxy_host = nullptr;
  if (!u ||
      curl::UrlSet(u.get(), CURLUPART_URL, proxy.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK ||
      curl::UrlGet(u.get(), CURLUPART_HOST, &proxy_host, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const bool same = BareHost(proxy_host) == BareHost(tried_host);
  curl::Free(proxy_host);
  if (!same) return std::nullopt;
  // An IPv6 address is written as a URL writes it, as the URL's own host is.
  const std::string shown = tried_host.find(':') != std::string_view::npos
                                ? "[" + std::string(tried_host) + "]"
                                : std::string(tried_host);
  return fmt::format("{} port {}", shown, tried_port);
}

// A URL this client never contacts, whatever its scheme.
std::string UnsupportedScheme(std::string_view scheme) {
  return fmt::format("scheme {} is not http or https", Quote(scheme));
}

// The text of a failed transfer: the usual failures in the program's own words (which address
// refused or did not resolve and the system's reason, a time-out, an unspoken scheme, an answer
// that broke off or is no HTTP), the rest in libcurl's, lower case. timeout is the request's own
// limit (zero for none); t tells how far the answer had come.
std::string TransferErrorText(CURL* h, CURLcode rc, const char* errbuf,
                              std::chrono::milliseconds timeout, const Transfer& t) {
  std::string libcurl = errbuf[0] != '\0' ? std::string(errbuf) : curl::EasyStrerror(rc);
  while (!libcurl.empty() && (libcurl.back() == '\n' || libcurl.back() == ' ')) libcurl.pop_back();
  const std::string said = libcurl;
  libcurl = LowerClauses(std::move(libcurl));
  auto host = EffectiveUrlPart(h, CURLUPART_HOST);
  auto port = EffectiveUrlPart(h, CURLUPART_PORT);
  long os_errno = 0;
  if (curl::GetLong(h, CURLINFO_OS_ERRNO, &os_errno) != CURLE_OK) os_errno = 0;
  switch (rc) {
    case CURLE_COULDNT_CONNECT: {
      std::string text;
      if (auto proxy = RefusingProxy(h, said)) {
        text = "cannot connect to proxy " + *proxy;
      } else if (host && port) {
        text = fmt::format("cannot connect to {} port {}", *host, *port);
      } else {
        break;
      }
      if (os_errno != 0) text += ": " + ErrnoText(static_cast<int>(os_errno));
      return text;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      if (host) return fmt::format("cannot resolve host name {}", *host);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      if (timeout.count() > 0) return TimedOutText(timeout);
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Of a URL of another scheme; of an http or https one, what came back was no HTTP answer.
      if (auto scheme = EffectiveUrlPart(h, CURLUPART_SCHEME);
          scheme && *scheme != "http" && *scheme != "https") {
        return UnsupportedScheme(*scheme);
      }
      return std::string(kNotHttp);
    case CURLE_WEIRD_SERVER_REPLY:
      if (said.starts_with("Invalid Content-Length")) {
        return "the answer's Content-Length is not a decimal number";
      }
      return std::string(kNotHttp) + ": " + libcurl;
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without answering";
    case CURLE_PARTIAL_FILE: {
      if (!t.head_complete) return std::string(kHeadBrokeOff);
      curl_off_t got = 0;
      if (curl::GetOffset(h, CURLINFO_SIZE_DOWNLOAD_T, &got) != CURLE_OK) break;
      std::size_t declared = DeclaredBodySize(t.head, std::numeric_limits<std::size_t>::max());
      if (declared > 0) {
        return fmt::format("the answer broke off after {} of {} bytes", got, declared);
      }
      return fmt::format("the answer broke off after {} bytes", got);
    }
    case CURLE_RECV_ERROR:
      if (said.find("chunked-encoding") != std::string_view::npos ||
          said.find("chunky parser") != std::string_view::npos) {
        return "the answer's chunked framing is broken";
      }
      if (os_errno == ECONNRESET) return "the server reset the connection";
      break;
    case CURLE_SEND_ERROR:
      if (os_errno == EPIPE || os_errno == ECONNRESET) {
        return "the server closed the connection before the whole request was sent";
      }
      break;
    case CURLE_SSL_CONNECT_ERROR:
      if (host) return fmt::format("TLS handshake with {} failed: {}", *host, libcurl);
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      if (host) return fmt::format("cannot verify the TLS certificate of {}: {}", *host, libcurl);
      break;
    default:
      break;
  }
  return libcurl;
}

// What libcurl 8.6 and later return for a response header beyond their limit (CURLE_TOO_LARGE);
// the curl.h the program is built with predates the name.
constexpr int kCurlTooLarge = 100;

// How libcurl before 8.6 words a head larger in all than it keeps (300 KiB), as a receive error.
constexpr std::string_view kCurlHeadTooLarge = "Too large response headers";

// Whether a transfer that failed before its head was complete was refused a response header
// line longer than libcurl keeps (CURL_MAX_HTTP_HEADER), or more header lines than it keeps in
// all. Before 8.6 libcurl reports the first as running out of memory, so the answer must have
// begun to arrive (a request of its own too large fails before that) and memory for such a line
// must still be at hand: a real shortage keeps its own words. It reports the second as a receive
// error, told apart from others only by its text.
bool HeaderTooLarge(CURL* h, CURLcode rc, const char* errbuf) {
  if (rc == CURLE_RECV_ERROR) return std::string_view(errbuf).starts_with(kCurlHeadTooLarge);
  if (rc != CURLE_OUT_OF_MEMORY && static_cast<int>(rc) != kCurlTooLarge) return false;
  curl_off_t first_byte_us = 0;
  if (curl::GetOffset(h, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us) != CURLE_OK ||
      first_byte_us <= 0) {
    return false;
  }
  if (rc != CURLE_OUT_OF_MEMORY) return true;
  // Called directly, the allocation function is not one the compiler may leave out.
  void* room = ::operator new(2 * CURL_MAX_HTTP_HEADER, std::nothrow);
  ::operator delete(room);
  return room != nullptr;
}

// What goes out on one hop of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  std::string_view body;  // the caller's bytes, or nothing once a redirect dropped them
  Reader* reader = nullptr;
};

// The effective port of a URL: the one written, else the scheme's default.
std::string EffectivePort(const Url& u) {
  if (!u.port.empty()) return u.port;
  return u.scheme == "https" ? "443" : "80";
}

// Credentials meant for one origin stay with it.
constexpr std::string_view kOriginBoundHeaders[] = {"Authorization", "Www-Authenticate", "Cookie",
                                                    "Cookie2"};

// What libcurl holds on to for one exchange; kept until the handle is gone.
struct Exchange {
  std::unique_ptr<curl_slist, SlistFree> list;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<CURL, EasyCleanup> handle;  // last, so it goes first
};

class CurlClient : public Client {
 public:
  std::expected<void, SendError> Send(const Request& request, ResponseSink& sink) override;

 private:
  // Runs one exchange; a positive time-out limits it.
  static CURLcode Perform(const Hop& hop, std::chrono::milliseconds timeout, Transfer& t,
                          Exchange& x);
};

CURLcode CurlClient::Perform(const Hop& hop, std::chrono::milliseconds timeout, Transfer& t,
                             Exchange& x) {
  // Exactly the caller's headers; the transport's own defaults are removed below.
  auto& list = x.list;
  auto append = [&](const std::string& line) {
    // Appending returns the list's head, or null (leaving the list as it was) when out of memory.
    if (curl_slist* head = curl::SlistAppend(list.get(), line.c_str()); head != nullptr) {
      (void)list.release();
      list.reset(head);
    }
  };
  for (const auto& [name, values] : hop.headers.map()) {
    // Message framing belongs to the transport, which knows how the body is sent.
    if (name == "Content-Length" || name == "Transfer-Encoding") continue;
    for (const auto& v : values) {
      // "Name;" is libcurl's way to send a header with an empty value.
      append(v.empty() ? name + ";" : name + ": " + v);
    }
  }
  for (const char* own : {"Accept", "Expect", "Content-Type"}) {
    if (hop.headers.Values(own) == nullptr) append(std::string(own) + ":");
  }

  x.handle.reset(curl::EasyInit());
  if (!x.handle) return CURLE_FAILED_INIT;
  CURL* h = x.handle.get();
  const std::string no_proxy = NoProxyList();

  curl::SetString(h, CURLOPT_URL, hop.url.c_str());
  curl::SetLong(h, CURLOPT_NOSIGNAL, 1L);
  curl::SetLong(h, CURLOPT_VERBOSE, 0L);
  curl::SetPointer(h, CURLOPT_ERRORBUFFER, x.errbuf);
  curl::SetString(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by Send itself, which decides what each new request carries.
  curl::SetLong(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl::SetLong(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl::SetLong(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (std::string ca = Getenv("SSL_CERT_FILE"); !ca.empty()) {
    curl::SetString(h, CURLOPT_CAINFO, ca.c_str());
  }
  if (std::string dir = Getenv("SSL_CERT_DIR"); !dir.empty()) {
    curl::SetString(h, CURLOPT_CAPATH, dir.c_str());
  }
  curl::SetString(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl::SetLong(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl::SetLong(h, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl::SetPointer(h, CURLOPT_HTTPHEADER, list.get());
  curl::SetCallback(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl::SetPointer(h, CURLOPT_HEADERDATA, &t);
  curl::SetCallback(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl::SetPointer(h, CURLOPT_WRITEDATA, &t);
  if (timeout.count() > 0) {
    curl::SetLong(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  }

  // The method. A body goes out through libcurl's POST machinery (a string with its length, a
  // reader chunked with no declared length); another method name then replaces "POST" on the
  // request line.
  const std::string& method = hop.method;
  const bool sends_body =
      method != "HEAD" && (hop.reader != nullptr || !hop.body.empty() || method == "POST" ||
                           method == "PUT" || method == "PATCH");
  if (method == "HEAD") {
    curl::SetLong(h, CURLOPT_NOBODY, 1L);
  } else if (!sends_body) {
    curl::SetLong(h, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl::SetString(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl::SetLong(h, CURLOPT_POST, 1L);
    if (hop.reader != nullptr) {
      curl::SetOffset(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
      curl::SetCallback(h, CURLOPT_READFUNCTION, OnRead);
      curl::SetPointer(h, CURLOPT_READDATA, &t);
    } else {
      // An empty body still says "Content-Length: 0", which some servers insist on.
      curl::SetOffset(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
      curl::SetString(h, CURLOPT_POSTFIELDS, hop.body.data());
    }
    if (method != "POST") curl::SetString(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return curl::EasyPerform(h);
}

std::expected<void, SendError> CurlClient::Send(const Request& request, ResponseSink& sink) {
  if (auto loaded = curl::Load(); !loaded) {
    return Failed(FailureStage::kRequest, loaded.error());
  }
  const std::string method = request.method.empty() ? "GET" : request.method;
  if (!IsToken(method)) {
    return Failed(FailureStage::kBuild, Errorf("invalid method {}", Quote(method)));
  }

  {
    // A URL libcurl cannot parse is the caller's mistake, found before anything is sent.
    std::unique_ptr<CURLU, UrlCleanup> u(curl::UrlNew());
    CURLUcode uc =
        u ? curl::UrlSet(u.get(), CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME)
          : CURLUE_OUT_OF_MEMORY;
    if (uc != CURLUE_OK) {
      return Failed(FailureStage::kBuild,
                    InvalidURLError(request.url, LowerClauses(curl::UrlStrerror(uc))));
    }
  }
  if (request.admit) {
    auto first = Url::Parse(request.url);
    if (!first) return Failed(FailureStage::kBuild, first.error());
    if (auto admitted = request.admit(*first); !admitted) {
      return Failed(FailureStage::kBuild, admitted.error());
    }
  }
  for (const auto& [name, values] : request.headers.map()) {
    if (!IsToken(name)) {
      return Failed(FailureStage::kBuild, Errorf("invalid header field name {}", Quote(name)));
    }
    for (const auto& v : values) {
      if (!IsValidFieldValue(v)) {
        return Failed(FailureStage::kBuild,
                      Errorf("invalid header field value for {}", Quote(name)));
      }
    }
  }

  Hop hop{method, request.url, request.headers, request.body, request.body_reader};
  // Errors name the method asked for, spelt as on the request line, and the URL the request was
  // at.
  auto op = [&](const std::string& url) { return method + " " + RedactedURL(url); };
  const auto start = std::chrono::steady_clock::now();
  for (int redirects = 0;; ++redirects) {
    Transfer t;
    t.sink = &sink;
    t.reader = hop.reader;
    t.follow_redirects = request.follow_redirects;
    t.asked_encoding = hop.headers.Values("Accept-Encoding") != nullptr;
    t.asked_range = hop.headers.Values("Range") != nullptr;
    Exchange x;
    // The time-out covers the whole request, every redirect included.
    auto timeout = request.timeout;
    if (timeout.count() > 0) {
      timeout -= std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      if (timeout.count() <= 0) {
        return Failed(FailureStage::kTransport,
                      Error(op(hop.url) + ": " + TimedOutText(request.timeout)));
      }
    }
    CURLcode rc = Perform(hop, timeout, t, x);
    if (t.exception) std::rethrow_exception(t.exception);
    if (!x.handle) {
      return Failed(FailureStage::kRequest, Error("create http request: curl_easy_init failed"));
    }

    if (t.refused) return Failed(FailureStage::kTransport, Error(op(hop.url) + ": " + *t.refused));
    if (!t.redirected) {
      if (rc == CURLE_OK) {
        // libcurl calls a connection closed inside the head a whole answer.
        if (!t.delivered) {
          return Failed(FailureStage::kTransport,
                        Error(op(hop.url) + ": " +
                              std::string(t.head_started ? kHeadBrokeOff
                                                         : "the server closed the connection "
                                                           "without answering")));
        }
        return {};
      }
      if (t.sink_error) return Failed(FailureStage::kSink, std::move(*t.sink_error));
      if (t.reader_error) {
        return Failed(FailureStage::kTransport,
                      Error::Wrap(op(hop.url), std::move(*t.reader_error)));
      }
      if (t.delivered) {
        return Failed(FailureStage::kBody,
                      Error(TransferErrorText(x.handle.get(), rc, x.errbuf, request.timeout, t)));
      }
      const std::string text =
          HeaderTooLarge(x.handle.get(), rc, x.errbuf)
              ? "response header too large"
              : TransferErrorText(x.handle.get(), rc, x.errbuf, request.timeout, t);
      return Failed(FailureStage::kTransport, Error(op(hop.url) + ": " + text));
    }

    // A redirect: where to, and what the next request carries.
    const std::string location = t.head.headers.Get("Location");
    auto current = Url::Parse(hop.url);
    if (!current) {
      return Failed(FailureStage::kTransport, Error::Wrap(op(hop.url), current.error()));
    }
    auto ref = Url::Parse(location);
    if (!ref) {
      return Failed(FailureStage::kTransport, Error::Wrap(op(hop.url) + ": redirect", ref.error()));
    }
    Url next = current->Resolve(*ref);
    next.fragment.clear();
    next.has_fragment = false;
    const std::string next_url = next.String();
    if (redirects == kMaxRedirects) {
      return Failed(FailureStage::kTransport,
                    Errorf("{}: more than {} redirects", op(next_url), kMaxRedirects));
    }
    // Only http and https are spoken; any other scheme is never tried.
    if (next.scheme != "http" && next.scheme != "https") {
      return Failed(FailureStage::kTransport,
                    Error(op(next_url) + ": " + UnsupportedScheme(next.scheme)));
    }
    if (request.admit) {
      if (auto admitted = request.admit(next); !admitted) {
        return Failed(FailureStage::kTransport,
                      Error::Wrap(fmt::format("{}: redirect to {}", op(hop.url),
                                              Quote(RedactedURL(next_url))),
                                  admitted.error()));
      }
    }
    if (next.scheme != current->scheme || AsciiLower(next.host) != AsciiLower(current->host) ||
        EffectivePort(next) != EffectivePort(*current)) {
      for (std::string_view name : kOriginBoundHeaders) hop.headers.Del(name);
    }
    if (t.head.status == 301 || t.head.status == 302 || t.head.status == 303) {
      // The new request is a retrieval of the new address: every method but HEAD becomes GET,
      // and the body (with its type) stays behind.
      if (hop.method != "HEAD") hop.method = "GET";
      hop.body = {};
      hop.reader = nullptr;
      hop.headers.Del("Content-Type");
    }
    hop.url = next_url;
  }
}

}  // namespace

std::string Headers::Canonical(std::string_view name) {
  std::string out(name);
  // A name that is no valid token is left as it is; sending it fails later with a clear error.
  if (!IsToken(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void Headers::Set(std::string_view name, std::string value) {
  map_[Canonical(name)] = {std::move(value)};
}

void Headers::Add(std::string_view name, std::string value) {
  map_[Canonical(name)].push_back(std::move(value));
}

std::string Headers::Get(std::string_view name) const {
  const auto* values = Values(name);
  return values != nullptr && !values->empty() ? values->front() : std::string();
}

const std::vector<std::string>* Headers::Values(std::string_view name) const {
  auto it = map_.find(Canonical(name));
  return it != map_.end() ? &it->second : nullptr;
}

void Headers::Del(std::string_view name) { map_.erase(Canonical(name)); }

namespace {

// Keeps the head and the body up to a cap; reaching the cap ends the transfer early.
class CappedSink : public ResponseSink {
 public:
  explicit CappedSink(std::size_t max_body) : max_body_(max_body) {}

  Status OnHead(const ResponseHead& head) override {
    response_.status = head.status;
    response_.headers = head.headers;
    body_.Reserve(DeclaredBodySize(head, max_body_ > 0 ? max_body_ : kMaxReservedBodyBytes));
    return {};
  }
  Status OnBody(std::string_view chunk) override {
    if (max_body_ > 0 && chunk.size() > max_body_ - body_.size()) {
      body_.Append(chunk.substr(0, max_body_ - body_.size()));
      response_.truncated = true;
      return Fail("response body limit reached");
    }
    body_.Append(chunk);
    return {};
  }
  int status() const { return response_.status; }
  bool truncated() const { return response_.truncated; }
  BufferedResponse Take() {
    response_.body = body_.Take();
    return std::move(response_);
  }

 private:
  std::size_t max_body_;
  BufferedResponse response_;
  BodyBuffer body_;
};

// A buffer of at least this size asks for huge pages; the whole ones that fit inside it are each
// mapped at once instead of as 512 small pages.
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
// How far ahead of the copy a large buffer's pages are mapped.
constexpr std::size_t kMapAheadBytes = std::size_t{4} << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

std::uintptr_t AlignDown(std::uintptr_t p, std::size_t align) { return p & ~(align - 1); }
std::uintptr_t AlignUp(std::uintptr_t p, std::size_t align) {
  return AlignDown(p + align - 1, align);
}

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Both pieces of advice only speed things up: where the system refuses one, the pages are
// mapped one by one on first touch as usual. The whole pages that hold [begin, end) are
// advised, so the first may hold the allocator's header; neither advice changes a byte.
void Advise(std::uintptr_t begin, std::uintptr_t end, int advice) {
  begin = AlignDown(begin, PageSize());
  end = AlignUp(end, PageSize());
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

std::string ErrorBodyText(std::string_view body, std::size_t limit, const SecretMask& mask,
                          std::string_view cut_mark, bool complete) {
  std::string_view text = TrimSpace(body);
  if (text.size() <= limit) return mask.Apply(text, text.size(), complete);
  std::string out = mask.Apply(text, limit, complete);
  out.append(cut_mark);
  return out;
}

std::string StatusErrorText(std::string_view lead, int status, std::string_view text) {
  if (text.empty()) return fmt::format("{} {}", lead, status);
  return fmt::format("{} {}: {}", lead, status, text);
}

void BodyBuffer::Reserve(std::size_t n) {
  if (n > data_.capacity()) Grow(n);
}

void BodyBuffer::Append(std::string_view chunk) {
  const std::size_t need = data_.size() + chunk.size();
  if (need > data_.capacity()) Grow(std::max(need, 2 * data_.capacity()));
  if (large_ && need > mapped_) MapAhead(need);
  data_.append(chunk);
}

void BodyBuffer::Grow(std::size_t n) {
  data_.reserve(n);
  if (n < kHugePageSize) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data_.data());
  Advise(begin, begin + data_.capacity(), MADV_HUGEPAGE);
  large_ = true;
  // Only the bytes kept were written into the new block.
  mapped_ = data_.size();
}

void BodyBuffer::MapAhead(std::size_t need) {
  // Maps a step past the bytes about to arrive, ending on a huge-page boundary and never past
  // the buffer.
  const auto begin = reinterpret_cast<std::uintptr_t>(data_.data());
  const std::uintptr_t from = begin + mapped_;
  const std::uintptr_t to =
      std::min(begin + data_.capacity(), AlignUp(begin + need, kHugePageSize) + kMapAheadBytes);
  Advise(from, to, MADV_POPULATE_WRITE);
  mapped_ = to - begin;
}

std::string BodyBuffer::Take() {
  large_ = false;
  mapped_ = 0;
  return std::exchange(data_, std::string());
}

std::size_t DeclaredBodySize(const ResponseHead& head, std::size_t limit) {
  std::string declared = head.headers.Get("Content-Length");
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
  if (declared.empty() || ec != std::errc() || end != declared.data() + declared.size()) return 0;
  return std::min(n, limit);
}

std::expected<BufferedResponse, SendError> Fetch(Client& client, const Request& request,
                                                 std::size_t max_body) {
  CappedSink sink(max_body);
  auto sent = client.Send(request, sink);
  // Stopping at the cap is how a capped read ends, not a failure.
  if (!sent && !(sent.error().stage == FailureStage::kSink && sink.truncated())) {
    SendError failed = std::move(sent.error());
    failed.status = sink.status();
    return std::unexpected(std::move(failed));
  }
  return sink.Take();
}

Client& DefaultClient() {
  static CurlClient client;
  return client;
}

}  // namespace tolvane::base::http
