#include "base/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/curl.h"
#include "base/http_server.h"
#include "base/process.h"
#include "fakes/fake_platform.h"
#include "fakes/raw_conn.h"
#include "support/memory.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

namespace tolvane::base::http {
namespace {

using fakes::FakePlatform;
using fakes::RecordedRequest;
using fakes::ScriptedResponse;

// Records what the transport hands over, and can fail on demand.
class RecordingSink : public ResponseSink {
 public:
  Status OnHead(const ResponseHead& head) override {
    ++heads;
    if (!body.empty()) head_after_body = true;
    this->head = head;
    if (fail_head) return Fail(*fail_head);
    return {};
  }
  Status OnBody(std::string_view chunk) override {
    if (heads == 0) body_before_head = true;
    body.append(chunk);
    if (fail_body) return Fail(*fail_body);
    return {};
  }

  ResponseHead head;
  std::string body;
  int heads = 0;
  bool body_before_head = false;
  bool head_after_body = false;
  std::optional<Error> fail_head;
  std::optional<Error> fail_body;
};

// Counts bytes without keeping them.
class CountingSink : public ResponseSink {
 public:
  Status OnHead(const ResponseHead& head) override {
    status = head.status;
    return {};
  }
  Status OnBody(std::string_view chunk) override {
    bytes += chunk.size();
    return {};
  }
  int status = 0;
  std::size_t bytes = 0;
};

char PatternByte(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 26) % 26); }

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = PatternByte(i);
  return s;
}

// Generates a known byte pattern in small, uneven pieces; can fail part way.
class PatternReader : public ReadCloser {
 public:
  PatternReader(std::size_t total, std::optional<std::size_t> fail_at = std::nullopt)
      : total_(total), fail_at_(fail_at) {}
  Result<std::size_t> Read(char* buf, std::size_t len) override {
    if (fail_at_ && pos_ >= *fail_at_) return Fail("copy upload file content: disk on fire");
    std::size_t n = std::min({len, total_ - pos_, std::size_t{7000} + pos_ % 5000});
    for (std::size_t i = 0; i < n; ++i) buf[i] = PatternByte(pos_ + i);
    pos_ += n;
    return n;
  }
  Status Close() override {
    ++closes;
    return {};
  }
  int closes = 0;

 private:
  std::size_t total_;
  std::optional<std::size_t> fail_at_;
  std::size_t pos_ = 0;
};

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

using fakes::CannedServer;

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void Set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::vector<std::string> HeaderNames(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [n, v] : r.headers) names.push_back(n);
  return names;
}

TEST(HttpHeadersTest, CanonicalNames) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"X-REQUEST-ID", "X-Request-Id"},
      {"authorization", "Authorization"},
      {"x--y", "X--Y"},
      {"bad name", "bad name"},  // not a token: left alone
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Headers::Canonical(c.in), c.want) << c.in;

  Headers h;
  h.Add("x-trace", "1");
  h.Add("X-Trace", "2");
  EXPECT_EQ(*h.Values("X-TRACE"), (std::vector<std::string>{"1", "2"}));
  h.Set("x-trace", "3");
  EXPECT_EQ(h.Get("x-trace"), "3");
  h.Del("X-Trace");
  EXPECT_EQ(h.Values("x-trace"), nullptr);
  EXPECT_EQ(h.Get("x-trace"), "");
}

TEST(HttpClientTest, SendsMethodHeadersAndBodyExactly) {
  FakePlatform fake;
  struct Case {
    std::string name;
    std::string method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Names of every header expected on the wire besides Host, in any order.
    std::vector<std::string> want_names;
    std::string want_length;  // "" means no Content-Length
  } cases[] = {
      {"get", "GET", "", {}, {}, ""},
      {"get with caller accept",
       "GET",
       "",
       {{"Accept", "*/*"}, {"Authorization", "Bearer t"}},
       {"Accept", "Authorization"},
       ""},
      {"post json",
       "POST",
       R"({"a":1})",
       {{"Content-Type", "application/json"}},
       {"Content-Type", "Content-Length"},
       "7"},
      {"post body without type", "POST", "x=1", {}, {"Content-Length"}, "3"},
      {"post empty", "POST", "", {}, {"Content-Length"}, "0"},
      {"put", "PUT", "abc", {{"X-Trace", "t1"}}, {"X-Trace", "Content-Length"}, "3"},
      {"patch", "PATCH", "{}", {}, {"Content-Length"}, "2"},
      {"delete", "DELETE", "", {}, {}, ""},
      {"delete with body", "DELETE", "[1]", {}, {"Content-Length"}, "3"},
      {"empty value and repeats",
       "GET",
       "",
       {{"X-Empty", ""}, {"X-Multi", "a"}, {"X-Multi", "b"}, {"X-Tab", "a\tb"}},
       {"X-Empty", "X-Multi", "X-Multi", "X-Tab"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Clear();
    Request req;
    req.method = c.method;
    req.url = fake.BaseURL() + "/open-apis/contract/v1/contracts/a%2Fb?b=2&a=1+2";
    req.body = c.body;
    for (const auto& [n, v] : c.headers) req.headers.Add(n, v);
    BufferSink sink;
    auto sent = DefaultClient().Send(req, sink);
    ASSERT_TRUE(sent.has_value()) << sent.error().error.text();
    EXPECT_EQ(sink.head().status, 200);
    EXPECT_EQ(sink.body(), "{}");

    RecordedRequest got = fake.Last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.path, "/open-apis/contract/v1/contracts/a%2Fb");
    EXPECT_EQ(got.raw_query, "b=2&a=1+2");
    EXPECT_EQ(got.body, c.body);
    std::vector<std::string> names = HeaderNames(got);
    std::erase(names, "Host");
    std::vector<std::string> want = c.want_names;
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    EXPECT_EQ(got.Header("Content-Length"), c.want_length);
    for (const auto& [n, v] : c.headers) {
      auto values = got.HeaderValues(n);
      EXPECT_NE(std::find(values.begin(), values.end(), v), values.end()) << n;
    }
  }
}

TEST(HttpClientTest, DeliversHeadOnceBeforeBody) {
  FakePlatform fake;
  ScriptedResponse json{
      .status = 201,
      .body = "hello",
      .content_type = "text/plain",
      .headers = {{"x-request-id", "r1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}};
  fake.Route("GET", "/json", json);
  fake.Route("HEAD", "/json", json);
  fake.Route("GET", "/empty", {.status = 204, .body = ""});
  fake.Route("GET", "/big", {.stream_bytes = 3 << 20});

  RecordingSink sink;
  ASSERT_TRUE(DefaultClient().Send({.method = "GET", .url = fake.BaseURL() + "/json"}, sink));
  EXPECT_EQ(sink.heads, 1);
  EXPECT_EQ(sink.head.status, 201);
  EXPECT_EQ(sink.head.headers.Get("X-Request-Id"), "r1");
  EXPECT_EQ(sink.head.headers.Get("Content-Type"), "text/plain");
  EXPECT_EQ(*sink.head.headers.Values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(sink.body, "hello");

  RecordingSink empty;
  ASSERT_TRUE(DefaultClient().Send({.method = "GET", .url = fake.BaseURL() + "/empty"}, empty));
  EXPECT_EQ(empty.heads, 1);
  EXPECT_EQ(empty.head.status, 204);
  EXPECT_EQ(empty.body, "");

  RecordingSink head_only;
  ASSERT_TRUE(DefaultClient().Send({.method = "HEAD", .url = fake.BaseURL() + "/json"}, head_only));
  EXPECT_EQ(head_only.heads, 1);
  EXPECT_EQ(head_only.head.status, 201);
  EXPECT_EQ(fake.Last().method, "HEAD");

  RecordingSink big;
  ASSERT_TRUE(DefaultClient().Send({.method = "GET", .url = fake.BaseURL() + "/big"}, big));
  EXPECT_EQ(big.heads, 1);
  EXPECT_FALSE(big.body_before_head);
  EXPECT_FALSE(big.head_after_body);
  EXPECT_EQ(big.body, std::string(3 << 20, 'x'));
}

TEST(HttpClientTest, SkipsInterimResponses) {
  CannedServer server(
      "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Final: yes\r\n"
      "X-Folded: one\r\n two\r\n\r\nok");
  RecordingSink sink;
  auto sent = DefaultClient().Send({.method = "GET", .url = server.URL("/x")}, sink);
  ASSERT_TRUE(sent.has_value()) << sent.error().error.text();
  EXPECT_EQ(sink.heads, 1);
  EXPECT_EQ(sink.head.status, 200);
  EXPECT_EQ(sink.head.headers.Get("X-Final"), "yes");
  EXPECT_EQ(sink.head.headers.Get("X-Folded"), "one two");
  EXPECT_EQ(sink.head.headers.Values("Link"), nullptr);
  EXPECT_EQ(sink.body, "ok");
}

TEST(HttpClientTest, StreamsUploadChunkedAndWhole) {
  FakePlatform fake;
  fake.SetMaxRecordedBody(16 << 20);
  for (std::string method : {"POST", "PUT"}) {
    SCOPED_TRACE(method);
    constexpr std::size_t kSize = (3 << 20) + 12345;
    PatternReader reader(kSize);
    Request req{.method = method, .url = fake.BaseURL() + "/open-apis/upload"};
    req.headers.Set("Content-Type", "multipart/form-data; boundary=b");
    req.body_reader = &reader;
    BufferSink sink;
    auto sent = DefaultClient().Send(req, sink);
    ASSERT_TRUE(sent.has_value()) << sent.error().error.text();
    RecordedRequest got = fake.Last();
    EXPECT_EQ(got.method, method);
    EXPECT_EQ(got.Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(got.HasHeader("Content-Length"));
    EXPECT_FALSE(got.HasHeader("Expect"));
    EXPECT_EQ(got.Header("Content-Type"), "multipart/form-data; boundary=b");
    EXPECT_EQ(got.body_size, kSize);
    EXPECT_TRUE(got.body == Pattern(kSize)) << "body differs";
    EXPECT_EQ(reader.closes, 0);  // the caller closes its reader
  }
}

TEST(HttpClientTest, ReaderErrorAbortsWithItsText) {
  FakePlatform fake;
  PatternReader reader(1 << 20, 200000);
  Request req{.method = "POST", .url = fake.BaseURL() + "/open-apis/upload"};
  req.body_reader = &reader;
  RecordingSink sink;
  auto sent = DefaultClient().Send(req, sink);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
  EXPECT_EQ(sent.error().error.text(),
            fmt::format("POST {}/open-apis/upload: copy upload file content: disk on fire",
                        fake.BaseURL()));
  ASSERT_NE(sent.error().error.cause(), nullptr);
  EXPECT_EQ(sent.error().error.cause()->text(), "copy upload file content: disk on fire");
  EXPECT_EQ(sink.heads, 0);
  EXPECT_EQ(reader.closes, 0);
}

TEST(HttpClientTest, SinkErrorAbortsUnchanged) {
  FakePlatform fake;
  fake.SetDefault({.stream_bytes = 8 << 20});
  struct Case {
    std::string name;
    bool fail_head;
  } cases[] = {{"head", true}, {"body", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    Error want("write download: no space left on device");
    (c.fail_head ? sink.fail_head : sink.fail_body) = want;
    auto sent = DefaultClient().Send({.method = "GET", .url = fake.BaseURL() + "/f"}, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kSink);
    EXPECT_EQ(sent.error().error.text(), want.text());
    EXPECT_EQ(sink.heads, 1);
    EXPECT_LT(sink.body.size(), std::size_t{8 << 20});
  }
}

TEST(HttpClientTest, SinkErrorOnEmptyBodyHead) {
  FakePlatform fake;
  fake.SetDefault({.status = 204, .body = ""});
  RecordingSink sink;
  sink.fail_head = Error("stop");
  auto sent = DefaultClient().Send({.method = "DELETE", .url = fake.BaseURL() + "/f"}, sink);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, FailureStage::kSink);
  EXPECT_EQ(sent.error().error.text(), "stop");
}

// Running out of memory in a sink or a reader (the answer or the body is held in memory) must
// reach the caller as the exception, not unwind through libcurl.
TEST(HttpClientTest, ExceptionsFromSinksAndReadersReachTheCaller) {
  class ThrowingSink : public ResponseSink {
   public:
    Status OnHead(const ResponseHead&) override { return {}; }
    Status OnBody(std::string_view) override { throw std::bad_alloc(); }
  };
  class ThrowingReader : public Reader {
   public:
    Result<std::size_t> Read(char*, std::size_t) override { throw std::bad_alloc(); }
  };
  FakePlatform fake;
  fake.SetDefault({.stream_bytes = 1 << 20});
  ThrowingSink sink;
  EXPECT_THROW((void)DefaultClient().Send({.method = "GET", .url = fake.BaseURL() + "/big"}, sink),
               std::bad_alloc);
  ThrowingReader reader;
  Request up{.method = "POST", .url = fake.BaseURL() + "/up"};
  up.body_reader = &reader;
  BufferSink ignored;
  EXPECT_THROW((void)DefaultClient().Send(up, ignored), std::bad_alloc);
  // The client is as good as before.
  auto after = Fetch(DefaultClient(), {.method = "GET", .url = fake.BaseURL() + "/after"});
  ASSERT_TRUE(after) << after.error().error.text();
  EXPECT_EQ(after->body.size(), std::size_t{1} << 20);
}

TEST(HttpClientTest, ConnectionCutMidBodyIsBodyStage) {
  FakePlatform fake;
  fake.SetDefault({.stream_bytes = 1 << 20, .cut_after_bytes = true});
  RecordingSink sink;
  auto sent = DefaultClient().Send({.method = "GET", .url = fake.BaseURL() + "/f"}, sink);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, FailureStage::kBody);
  const std::string& text = sent.error().error.text();
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(std::isupper(static_cast<unsigned char>(text[0]))) << text;
  EXPECT_EQ(sink.heads, 1);
  EXPECT_EQ(sink.head.status, 200);
  EXPECT_LT(sink.body.size(), std::size_t{1 << 20});
}

TEST(HttpClientTest, ConnectionCutBeforeFirstBodyByteIsBodyStage) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  RecordingSink sink;
  auto sent = DefaultClient().Send({.method = "GET", .url = server.URL("/x")}, sink);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, FailureStage::kBody);
  EXPECT_EQ(sink.heads, 1);
}

TEST(HttpClientTest, ConnectionRefusedNamesMethodAndURL) {
  int port = ClosedPort();
  std::string url = fmt::format("http://127.0.0.1:{}/open-apis/x", port);
  RecordingSink sink;
  auto sent = DefaultClient().Send({.method = "POST", .url = url, .body = "{}"}, sink);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
  EXPECT_EQ(
      sent.error().error.text(),
      fmt::format("POST {}: cannot connect to 127.0.0.1 port {}: connection refused", url, port));
  EXPECT_EQ(sink.heads, 0);
}

TEST(HttpClientTest, TransportFailuresBeforeHead) {
  CannedServer silent("", fakes::Canned::kSilent);
  struct Case {
    std::string name;
    Request req;
    std::string want;
  };
  const int closed = ClosedPort();
  Case cases[] = {
      {"timeout",
       {.method = "GET", .url = silent.URL("/slow"), .timeout = std::chrono::milliseconds(300)},
       fmt::format("GET {}: timed out after 300ms", silent.URL("/slow"))},
      {"unsupported scheme",
       {.method = "GET", .url = "file:///etc/passwd"},
       R"(GET file:///etc/passwd: scheme "file" is not http or https)"},
      {"password redacted",
       {.method = "delete", .url = fmt::format("http://u:secret@127.0.0.1:{}/x", closed)},
       fmt::format("delete http://xxxxx@127.0.0.1:{}/x: cannot connect to 127.0.0.1 port {}: "
                   "connection refused",
                   closed, closed)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    auto sent = DefaultClient().Send(c.req, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
    const std::string& text = sent.error().error.text();
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(sink.heads, 0);
  }
}

// What a broken or strange answer ends in: the transport's failures in the program's own words,
// each naming its stage (before the head was delivered, or while the body came).
TEST(HttpClientTest, BrokenAnswersInTheProgramsOwnWords) {
  const std::string kHeadBrokeOff =
      "the server closed the connection in the middle of the answer's head";
  const std::string kNotHttp = "the server's answer is not HTTP";
  struct Case {
    std::string name;
    std::string reply;
    FailureStage stage;
    std::string want;  // after "GET <url>: " for the transport stage
    fakes::Canned how = fakes::Canned::kAnswer;
  } cases[] = {
      {"head cut in a header name",
       "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Le", FailureStage::kTransport,
       kHeadBrokeOff},
      {"status line only", "HTTP/1.1 200 OK\r\n", FailureStage::kTransport, kHeadBrokeOff},
      {"head cut inside its blank line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r",
       FailureStage::kTransport, kHeadBrokeOff},
      {"closes at once", "", FailureStage::kTransport,
       "the server closed the connection without answering"},
      {"no status line", "HELLO WORLD\r\n\r\n", FailureStage::kTransport, kNotHttp},
      {"a bare JSON value", R"({"code":0})", FailureStage::kTransport, kNotHttp},
      {"status that is no number", "HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok",
       FailureStage::kTransport, kNotHttp},
      {"length below zero", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nok",
       FailureStage::kTransport, "the answer's Content-Length is not a decimal number"},
      {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", FailureStage::kBody,
       "the answer broke off after 10 of 1000 bytes"},
      {"chunked body cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       FailureStage::kBody, "the answer broke off after 5 bytes"},
      {"chunked body cut before its last line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n",
       FailureStage::kBody, "the answer broke off after 5 bytes"},
      {"chunk size that is no number",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       FailureStage::kBody, "the answer's chunked framing is broken"},
      {"reset while the body comes", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789",
       FailureStage::kBody, "the server reset the connection", fakes::Canned::kReset},
      {"two blanks before the status", "HTTP/1.1  200 OK\r\nContent-Length: 2\r\n\r\nok",
       FailureStage::kTransport, kNotHttp},
      {"a NUL byte in a header",
       std::string("HTTP/1.1 200 OK\r\nX-Note: a") + '\0' + "b\r\nContent-Length: 2\r\n\r\nok",
       FailureStage::kTransport, kNotHttp + ": nul byte in header"},
      {"a header line without a colon", "HTTP/1.1 200 OK\r\nX-Note\r\nContent-Length: 2\r\n\r\nok",
       FailureStage::kTransport, kNotHttp + ": header without colon"},
      {"a length of one, closed after the head", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n",
       FailureStage::kBody, "the answer broke off after 0 of 1 bytes"},
      {"a length past what a buffer reserves, cut early",
       "HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\nhello", FailureStage::kBody,
       "the answer broke off after 5 of 314572800 bytes"},
      {"a length of eighteen digits",
       "HTTP/1.1 200 OK\r\nContent-Length: 100000000000000000\r\n\r\nhello", FailureStage::kBody,
       "the answer broke off after 5 of 100000000000000000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply, c.how);
    RecordingSink sink;
    auto sent = DefaultClient().Send({.method = "GET", .url = server.URL("/x")}, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, c.stage);
    if (c.stage == FailureStage::kTransport) {
      EXPECT_EQ(sent.error().error.text(), "GET " + server.URL("/x") + ": " + c.want);
      EXPECT_EQ(sink.heads, 0);
    } else {
      EXPECT_EQ(sent.error().error.text(), c.want);
    }
  }

  // An upload the server stops taking: it closes after the head, unanswered.
  CannedServer closer("");
  PatternReader upload(64 << 20);
  RecordingSink sink;
  auto sent = DefaultClient().Send(
      {.method = "POST", .url = closer.URL("/up"), .body_reader = &upload}, sink);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
  EXPECT_EQ(sent.error().error.text(),
            "POST " + closer.URL("/up") +
                ": the server closed the connection before the whole request was sent");
}

// A TLS server on 127.0.0.1 with a certificate it signed itself, which no trust store holds:
// the openssl tool's test server, on a key and certificate made in a temporary directory. It
// answers with a status page ("-www"), or in another of the tool's modes ("-rev" sends each line
// back reversed, which is no HTTP).
class SelfSignedServer {
 public:
  explicit SelfSignedServer(const char* mode = "-www") {
    const std::string key = dir_.Join("key.pem");
    const std::string cert = dir_.Join("cert.pem");
    auto made = RunProcess("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                                       "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"});
    if (!made || !made->Check()) throw std::runtime_error("openssl req failed");
    port_ = ClosedPort();
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string accept = fmt::format("127.0.0.1:{}", port_);
      ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(),
               "-key", key.c_str(), mode, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it listens.
    for (int i = 0; i < 500 && !Listening(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SelfSignedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string URL(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", port_, path);
  }
  // The certificate, for a trust store that vouches for it.
  std::string CertFile() const { return dir_.Join("cert.pem"); }

 private:
  bool Listening() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
  }

  support::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The failures met before any answer, each in the program's own words; the TLS library's detail
// follows with its names spelt as it spells them.
TEST(HttpClientTest, ConnectionFailuresInTheProgramsOwnWords) {
  {
    SCOPED_TRACE("https to a plain port");
    CannedServer plain("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
                       fakes::Canned::kAnswerUnread);
    std::string url = plain.URL("/x");
    url.replace(0, 4, "https");
    RecordingSink sink;
    auto sent = DefaultClient().Send({.method = "GET", .url = url}, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
    EXPECT_TRUE(sent.error().error.text().starts_with(
        "GET " + url + ": TLS handshake with 127.0.0.1 failed: OpenSSL/"))
        << sent.error().error.text();
  }
  {
    SCOPED_TRACE("a certificate nobody vouches for");
    SelfSignedServer server;
    RecordingSink sink;
    auto sent = DefaultClient().Send({.method = "GET", .url = server.URL("/x")}, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
    EXPECT_TRUE(sent.error().error.text().starts_with(
        "GET " + server.URL("/x") + ": cannot verify the TLS certificate of 127.0.0.1: SSL "))
        << sent.error().error.text();
  }
  {
    // Trusted, the server is reached, and what it says is no HTTP; the URL's scheme is fine.
    SCOPED_TRACE("https to a server that speaks no HTTP");
    SelfSignedServer server("-rev");
    EnvGuard env;
    env.Set("SSL_CERT_FILE", server.CertFile().c_str());
    RecordingSink sink;
    auto sent = DefaultClient().Send({.method = "GET", .url = server.URL("/x")}, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
    EXPECT_EQ(sent.error().error.text(),
              "GET " + server.URL("/x") + ": the server's answer is not HTTP");
  }
  {
    // A label longer than a name may have fails in the resolver itself, before any query
    // leaves the machine.
    SCOPED_TRACE("a host name that does not resolve");
    const std::string host = std::string(64, 'n') + ".invalid";
    RecordingSink sink;
    auto sent = DefaultClient().Send({.method = "GET", .url = "http://" + host + "/x"}, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
    EXPECT_EQ(sent.error().error.text(),
              "GET http://" + host + "/x: cannot resolve host name " + host);
  }
  {
    // A proxy from the environment that cannot be reached is named, not the URL's host, which
    // is never resolved then. Loopback addresses are reached directly, proxy or not.
    SCOPED_TRACE("proxies");
    const int proxy_port = ClosedPort();
    const int host_port = ClosedPort();
    const std::string unresolvable = std::string(64, 'n') + ".invalid";
    struct Case {
      std::string name;
      std::string variable;
      std::string proxy;
      std::string url;
      std::string want;  // after "GET <url>: "
    } cases[] = {
        {"http through a proxy that refuses", "http_proxy",
         fmt::format("http://127.0.0.1:{}", proxy_port), "http://open.example.com/x",
         fmt::format("cannot connect to proxy 127.0.0.1 port {}: connection refused", proxy_port)},
        {"https through a proxy that refuses", "https_proxy",
         fmt::format("http://127.0.0.1:{}", proxy_port), "https://open.example.com/x",
         fmt::format("cannot connect to proxy 127.0.0.1 port {}: connection refused", proxy_port)},
        {"a proxy with a user name and password", "HTTPS_PROXY",
         fmt::format("http://proxy-user:pw-seven@127.0.0.1:{}", proxy_port),
         "https://open.example.com/x",
         fmt::format("cannot connect to proxy 127.0.0.1 port {}: connection refused", proxy_port)},
        {"a proxy for every scheme, written without one", "all_proxy",
         fmt::format("127.0.0.1:{}", proxy_port), "http://open.example.com/x",
         fmt::format("cannot connect to proxy 127.0.0.1 port {}: connection refused", proxy_port)},
        {"a proxy whose name does not resolve", "https_proxy",
         fmt::format("http://{}:{}", unresolvable, proxy_port), "https://open.example.com/x",
         "could not resolve proxy: " + unresolvable},
        {"a loopback host that refuses, a proxy set", "http_proxy",
         fmt::format("http://127.0.0.1:{}", proxy_port),
         fmt::format("http://127.0.0.1:{}/x", host_port),
         fmt::format("cannot connect to 127.0.0.1 port {}: connection refused", host_port)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EnvGuard env;
      for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                               "no_proxy", "NO_PROXY"}) {
        env.Set(name, nullptr);
      }
      env.Set(c.variable.c_str(), c.proxy.c_str());
      RecordingSink sink;
      auto sent = DefaultClient().Send({.method = "GET", .url = c.url}, sink);
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
      EXPECT_EQ(sent.error().error.text(), "GET " + c.url + ": " + c.want);
      EXPECT_EQ(sent.error().error.text().find("pw-seven"), std::string::npos);
    }
  }
}

// A head whose framing would make a wrong body look right is refused before any of it is
// delivered; the same heads in their sound forms pass.
TEST(HttpClientTest, FramingThatMisleadsIsRefused) {
  const std::string body = "0123456789abcdef";
  struct Case {
    std::string name;
    std::string head;  // header lines between the status line and the blank line
    std::string status = "200 OK";
    std::map<std::string, std::string> asked;  // request headers
    std::string want;                          // the refusal, or empty when the answer passes
  } cases[] = {
      {"length with letters",
       "Content-Length: 12abc\r\n",
       "200 OK",
       {},
       R"(the answer's Content-Length "12abc" is not a decimal number)"},
      {"length with a sign",
       "Content-Length: +16\r\n",
       "200 OK",
       {},
       R"(the answer's Content-Length "+16" is not a decimal number)"},
      {"length with a blank inside",
       "Content-Length: 1 6\r\n",
       "200 OK",
       {},
       R"(the answer's Content-Length "1 6" is not a decimal number)"},
      {"two lengths",
       "Content-Length: 4\r\nContent-Length: 16\r\n",
       "200 OK",
       {},
       "the answer declares two lengths, Content-Length 4 and 16"},
      {"two lengths in a list",
       "Content-Length: 16, 4\r\n",
       "200 OK",
       {},
       "the answer declares two lengths, Content-Length 16 and 4"},
      {"length past any body",
       "Content-Length: 99999999999999999999999\r\n",
       "200 OK",
       {},
       R"(the answer's Content-Length "99999999999999999999999" is too large)"},
      {"compressed though not asked",
       "Content-Length: 16\r\nContent-Encoding: gzip\r\n",
       "200 OK",
       {},
       R"(the answer is encoded as "gzip", which was not asked for)"},
      {"compressed on an error answer",
       "Content-Length: 16\r\nContent-Encoding: br\r\n",
       "500 Internal Server Error",
       {},
       R"(the answer is encoded as "br", which was not asked for)"},
      {"a part though the whole was asked",
       "Content-Length: 16\r\nContent-Range: bytes 0-15/782\r\n",
       "206 Partial Content",
       {},
       "the server sent part of the resource (status 206) though the whole was asked for"},
      {"an empty element in a list of lengths",
       "Content-Length: 16,\r\n",
       "200 OK",
       {},
       R"(the answer's Content-Length "" is not a decimal number)"},
      {"lengths zero and more",
       "Content-Length: 0\r\nContent-Length: 16\r\n",
       "200 OK",
       {},
       "the answer declares two lengths, Content-Length 0 and 16"},
      {"lengths more and zero",
       "Content-Length: 16\r\nContent-Length: 0\r\n",
       "200 OK",
       {},
       "the answer declares two lengths, Content-Length 16 and 0"},
      {"a length of nineteen digits",
       "Content-Length: 1000000000000000000\r\n",
       "200 OK",
       {},
       R"(the answer's Content-Length "1000000000000000000" is too large)"},
      // A server's value is shown up to 40 bytes, and cut there when longer.
      {"a length of forty bytes that is no number",
       "Content-Length: " + std::string(39, '7') + "x\r\n",
       "200 OK",
       {},
       R"(the answer's Content-Length ")" + std::string(39, '7') + R"(x" is not a decimal number)"},
      {"a length of thousands of bytes that is no number",
       "Content-Length: " + std::string(4999, '7') + "x\r\n",
       "200 OK",
       {},
       R"(the answer's Content-Length ")" + std::string(40, '7') +
           R"("... is not a decimal number)"},
      {"identity, then another coding",
       "Content-Length: 16\r\nContent-Encoding: identity, gzip\r\n",
       "200 OK",
       {},
       R"(the answer is encoded as "gzip", which was not asked for)"},
      // The sound forms.
      {"the same length twice", "Content-Length: 16\r\nContent-Length: 016\r\n"},
      {"identity coding", "Content-Length: 16\r\nContent-Encoding: identity\r\n"},
      {"identity in capitals", "Content-Length: 16\r\nContent-Encoding: Identity\r\n"},
      {"identity in a list with an empty element",
       "Content-Length: 16\r\nContent-Encoding: identity,\r\n"},
      {"an empty coding", "Content-Length: 16\r\nContent-Encoding:\r\n"},
      {"a coding that was asked for",
       "Content-Length: 16\r\nContent-Encoding: gzip\r\n",
       "200 OK",
       {{"Accept-Encoding", "gzip"}}},
      {"a part that was asked for",
       "Content-Length: 16\r\nContent-Range: bytes 0-15/782\r\n",
       "206 Partial Content",
       {{"Range", "bytes=0-15"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server("HTTP/1.1 " + c.status + "\r\n" + c.head + "\r\n" + body);
    Request req{.method = "GET", .url = server.URL("/f")};
    for (const auto& [name, value] : c.asked) req.headers.Set(name, value);
    RecordingSink sink;
    auto sent = DefaultClient().Send(req, sink);
    if (c.want.empty()) {
      ASSERT_TRUE(sent.has_value()) << sent.error().error.text();
      EXPECT_EQ(sink.body, body);
      continue;
    }
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
    EXPECT_EQ(sent.error().error.text(), "GET " + server.URL("/f") + ": " + c.want);
    EXPECT_EQ(sink.heads, 0);
    EXPECT_EQ(sink.body, "");
  }
}

// An answer that stops at any byte before its body is whole is a failure, whatever its framing;
// the whole answer is a response, and so may be one cut after its last chunk, with the body whole.
TEST(HttpFetchTest, AnswersCutAtEveryOffsetFail) {
  const std::string body = R"({"code":0,"data":{"id":"7001","title":"Lease"}})";
  const std::string length_answer =
      fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                  body.size()) +
      body;
  const std::string chunked_answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
      fmt::format("10\r\n{}\r\n{:x}\r\n{}\r\n0\r\n", body.substr(0, 16), body.size() - 16,
                  body.substr(16));
  struct Case {
    std::string answer;
    std::size_t body_whole_at;  // the answer's length up to the end of its body's framing
  } cases[] = {
      {length_answer, length_answer.size()},
      {chunked_answer + "\r\n", chunked_answer.size()},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.answer.size(); ++cut) {
      SCOPED_TRACE(fmt::format("{} cut at {}", c.answer.substr(0, 60), cut));
      CannedServer server(c.answer.substr(0, cut));
      auto got = Fetch(DefaultClient(), {.method = "GET", .url = server.URL("/x")});
      if (cut < c.body_whole_at) {
        EXPECT_FALSE(got.has_value()) << got->body;
      } else if (cut == c.answer.size()) {
        ASSERT_TRUE(got.has_value()) << got.error().error.text();
        EXPECT_EQ(got->body, body);
      } else if (got) {
        EXPECT_EQ(got->body, body);
      }
    }
  }
}

// libcurl keeps a response header line, and the whole head, only up to its own limits, and calls a
// longer line running out of memory: the error says what happened, and the sink hears of no head.
TEST(HttpClientTest, HeaderLineBeyondTheLimitIsNamed) {
  const std::string big(400 << 10, 'h');
  std::string many;
  for (int i = 0; i < 4000; ++i) many += fmt::format("X-Many-{}: {}\r\n", i, std::string(90, 'm'));
  struct Case {
    std::string name;
    std::string reply;
  } cases[] = {
      {"header line", "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nContent-Length: 2\r\n\r\nok"},
      {"status line", "HTTP/1.1 200 " + big + "\r\nContent-Length: 2\r\n\r\nok"},
      {"after an interim answer",
       "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Big: " + big +
           "\r\n\r\nok"},
      // Each line short, but more of them than libcurl keeps in all.
      {"many header lines", "HTTP/1.1 200 OK\r\n" + many + "Content-Length: 2\r\n\r\nok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply);
    RecordingSink sink;
    auto sent = DefaultClient().Send({.method = "GET", .url = server.URL("/x")}, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
    EXPECT_EQ(sent.error().error.text(),
              fmt::format("GET {}: response header too large", server.URL("/x")));
    EXPECT_EQ(sink.heads, 0);
  }

  // A long line within the limit is read whole.
  const std::string long_value(90 << 10, 'v');
  CannedServer server("HTTP/1.1 200 OK\r\nX-Long: " + long_value +
                      "\r\nContent-Length: 2\r\n\r\nok");
  RecordingSink sink;
  auto sent = DefaultClient().Send({.method = "GET", .url = server.URL("/x")}, sink);
  ASSERT_TRUE(sent.has_value()) << sent.error().error.text();
  EXPECT_TRUE(sink.head.headers.Get("X-Long") == long_value);
  EXPECT_EQ(sink.body, "ok");

  // libcurl says the same of a request too large for it to send, which is no answer's header.
  CannedServer unasked("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  Request huge{.method = "GET", .url = unasked.URL("/x")};
  huge.headers.Set("X-Big", std::string(2 << 20, 'a'));
  RecordingSink unasked_sink;
  auto refused = DefaultClient().Send(huge, unasked_sink);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, FailureStage::kTransport);
  EXPECT_EQ(refused.error().error.text().find("response header"), std::string::npos)
      << refused.error().error.text();
  EXPECT_EQ(unasked_sink.heads, 0);
}

TEST(HttpClientTest, RejectsRequestsThatCannotBeBuilt) {
  FakePlatform fake;
  struct Case {
    std::string name, value, want;
    std::string method = "GET";
    std::string path = "/x";
  } cases[] = {
      {"X-Token", "a\r\nX-Injected: 1", R"(invalid header field value for "X-Token")"},
      {"X-Token", "a\nb", R"(invalid header field value for "X-Token")"},
      {"X-Token", std::string("a\0b", 3), R"(invalid header field value for "X-Token")"},
      {"X-Token",
       "a\x7f"
       "b",
       R"(invalid header field value for "X-Token")"},
      {"X-Token", "a\tb\x01", R"(invalid header field value for "X-Token")"},
      {"X Token", "v", R"(invalid header field name "X Token")"},
      {"X-Token:", "v", R"(invalid header field name "X-Token:")"},
      {"X-Tok\nen", "v", R"(invalid header field name "X-Tok\nen")"},
      {"X-Ok", "v", R"(invalid method "GET /x HTTP/1.1\r\n")", "GET /x HTTP/1.1\r\n"},
      {"X-Ok", "v", fmt::format(R"(invalid URL "{}/a b": )", fake.BaseURL()), "GET", "/a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Request req{.method = c.method, .url = fake.BaseURL() + c.path};
    req.headers.Add("Authorization", "Bearer t");
    req.headers.Add(c.name, c.value);
    BufferSink sink;
    auto sent = DefaultClient().Send(req, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kBuild);
    EXPECT_TRUE(sent.error().error.text().starts_with(c.want)) << sent.error().error.text();
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST(HttpClientTest, RedirectMethodAndBodyFollowTheStatus) {
  FakePlatform fake;
  const std::vector<std::string> methods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
  for (int status : {301, 302, 303, 307, 308}) {
    for (const std::string& method : methods) {
      SCOPED_TRACE(fmt::format("{} {}", status, method));
      fake.Clear();
      fake.Route(method, "/from",
                 {.status = status, .body = "moved", .headers = {{"Location", "/to?x=1"}}});
      const bool has_body = method != "GET" && method != "HEAD";
      Request req{.method = method, .url = fake.BaseURL() + "/from"};
      if (has_body) {
        req.body = R"({"a":1})";
        req.headers.Set("Content-Type", "application/json");
      }
      req.headers.Set("Authorization", "Bearer t");
      RecordingSink sink;
      auto sent = DefaultClient().Send(req, sink);
      ASSERT_TRUE(sent.has_value()) << sent.error().error.text();
      EXPECT_EQ(sink.heads, 1);
      EXPECT_EQ(sink.head.status, 200);

      auto got = fake.Requests();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].method, method);
      EXPECT_EQ(got[0].body, req.body);
      const RecordedRequest& hop = got[1];
      EXPECT_EQ(hop.path, "/to");
      EXPECT_EQ(hop.raw_query, "x=1");
      EXPECT_EQ(hop.Header("Authorization"), "Bearer t");
      if (status == 307 || status == 308) {
        // Method and body go again, unchanged.
        EXPECT_EQ(hop.method, method);
        EXPECT_EQ(hop.body, req.body);
        EXPECT_EQ(hop.Header("Content-Type"), has_body ? "application/json" : "");
        EXPECT_EQ(hop.Header("Content-Length"), has_body ? "7" : "");
      } else {
        // A retrieval of the new address: no write is repeated there.
        EXPECT_EQ(hop.method, method == "HEAD" ? "HEAD" : "GET");
        EXPECT_EQ(hop.body, "");
        EXPECT_FALSE(hop.HasHeader("Content-Type"));
        EXPECT_FALSE(hop.HasHeader("Content-Length"));
        EXPECT_FALSE(hop.HasHeader("Transfer-Encoding"));
      }
    }
  }
}

TEST(HttpClientTest, RedirectOfAStreamedBody) {
  FakePlatform fake;
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    fake.Clear();
    fake.Route("PUT", "/from",
               {.status = status, .body = "moved", .headers = {{"Location", "/to"}}});
    PatternReader reader(100000);
    Request req{.method = "PUT", .url = fake.BaseURL() + "/from"};
    req.body_reader = &reader;
    RecordingSink sink;
    auto sent = DefaultClient().Send(req, sink);
    ASSERT_TRUE(sent.has_value()) << sent.error().error.text();
    EXPECT_EQ(sink.heads, 1);
    auto got = fake.Requests();
    if (status == 307 || status == 308) {
      // The body cannot be read a second time: the redirect is the answer.
      EXPECT_EQ(sink.head.status, status);
      EXPECT_EQ(sink.head.headers.Get("Location"), "/to");
      EXPECT_EQ(sink.body, "moved");
      EXPECT_EQ(got.size(), 1u);
    } else {
      EXPECT_EQ(sink.head.status, 200);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].method, "GET");
      EXPECT_EQ(got[1].path, "/to");
      EXPECT_EQ(got[1].body_size, 0u);
    }
  }
}

TEST(HttpClientTest, RedirectsNotFollowedAreTheResponse) {
  FakePlatform fake;
  struct Case {
    std::string name;
    ScriptedResponse answer;
    bool follow;
  } cases[] = {
      {"switched off", {.status = 302, .body = "x", .headers = {{"Location", "/to"}}}, false},
      {"no location", {.status = 302, .body = "x"}, true},
      {"300", {.status = 300, .body = "x", .headers = {{"Location", "/to"}}}, true},
      {"304", {.status = 304, .body = "", .headers = {{"Location", "/to"}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Clear();
    fake.Route("DELETE", "/from", c.answer);
    RecordingSink sink;
    auto sent = DefaultClient().Send(
        {.method = "DELETE", .url = fake.BaseURL() + "/from", .follow_redirects = c.follow}, sink);
    ASSERT_TRUE(sent.has_value()) << sent.error().error.text();
    EXPECT_EQ(sink.head.status, c.answer.status);
    EXPECT_EQ(sink.body, c.answer.body);
    EXPECT_EQ(fake.Requests().size(), 1u);
  }
}

// The body of a redirect that is followed is never read, so its framing is not judged; the same
// head returned as the answer is.
TEST(HttpClientTest, FramingOfARedirectCountsOnlyWhenItIsTheAnswer) {
  FakePlatform fake;
  fake.Route("GET", "/from",
             {.status = 302,
              .body = "moved",
              .headers = {{"Location", "/to"}, {"Content-Encoding", "gzip"}}});
  fake.Route("GET", "/to", {.body = "end"});

  auto followed = Fetch(DefaultClient(), {.method = "GET", .url = fake.BaseURL() + "/from"});
  ASSERT_TRUE(followed) << followed.error().error.text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "end");
  EXPECT_EQ(fake.Requests().size(), 2u);

  fake.Clear();
  auto kept = Fetch(DefaultClient(),
                    {.method = "GET", .url = fake.BaseURL() + "/from", .follow_redirects = false});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().stage, FailureStage::kTransport);
  EXPECT_EQ(kept.error().error.text(),
            "GET " + fake.BaseURL() +
                R"(/from: the answer is encoded as "gzip", which was not asked for)");
  EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST(HttpClientTest, RedirectDropsCredentialsWhenTheOriginChanges) {
  FakePlatform first;
  FakePlatform second;
  struct Case {
    std::string name;
    std::string location;
    FakePlatform* target;
    std::string target_path;
    bool keeps_credentials;
  } cases[] = {
      {"same host, relative", "/b", &first, "/b", true},
      {"same host, absolute", fmt::format("http://127.0.0.1:{}/b", first.Port()), &first, "/b",
       true},
      {"other port", second.BaseURL() + "/c", &second, "/c", false},
      {"other host name", fmt::format("http://localhost:{}/d", first.Port()), &first, "/d", false},
      // Once dropped they stay dropped, also back on the first origin.
      {"away and back", second.BaseURL() + "/back", &first, "/home", false},
  };
  second.Route("GET", "/back",
               {.status = 302, .body = "", .headers = {{"Location", first.BaseURL() + "/home"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    first.Clear();
    second.Clear();
    first.Route("GET", "/a", {.status = 302, .body = "", .headers = {{"Location", c.location}}});
    Request req{.method = "GET", .url = first.BaseURL() + "/a"};
    req.headers.Set("Authorization", "Bearer secret-token");
    req.headers.Set("Cookie", "session=s1");
    req.headers.Set("X-Trace", "t1");
    RecordingSink sink;
    auto sent = DefaultClient().Send(req, sink);
    ASSERT_TRUE(sent.has_value()) << sent.error().error.text();
    EXPECT_EQ(sink.heads, 1);
    EXPECT_EQ(sink.head.status, 200);
    EXPECT_EQ(sink.body, "{}");

    auto hops = first.Requests();
    ASSERT_FALSE(hops.empty());
    EXPECT_EQ(hops.front().path, "/a");
    EXPECT_EQ(hops.front().Header("Authorization"), "Bearer secret-token");
    RecordedRequest landed = c.target->Last();
    EXPECT_EQ(landed.path, c.target_path);
    EXPECT_EQ(landed.Header("X-Trace"), "t1");
    EXPECT_EQ(landed.HasHeader("Authorization"), c.keeps_credentials);
    EXPECT_EQ(landed.HasHeader("Cookie"), c.keeps_credentials);
  }
}

TEST(HttpClientTest, RedirectToAnotherSchemeIsNeverTried) {
  FakePlatform fake;
  support::SilentListener listener;
  struct Case {
    std::string location, want;
  } cases[] = {
      {fmt::format("ftp://127.0.0.1:{}/x", listener.Port()),
       fmt::format(R"(POST ftp://127.0.0.1:{}/x: scheme "ftp" is not http or https)",
                   listener.Port())},
      {"file:///etc/passwd", R"(POST file:///etc/passwd: scheme "file" is not http or https)"},
      {fmt::format("FTP://u:pw@127.0.0.1:{}/x", listener.Port()),
       fmt::format(R"(POST ftp://xxxxx@127.0.0.1:{}/x: scheme "ftp" is not http or https)",
                   listener.Port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    for (int status : {302, 307}) {
      fake.Clear();
      fake.Route("POST", "/from", {.status = status, .headers = {{"Location", c.location}}});
      RecordingSink sink;
      auto sent = DefaultClient().Send(
          {.method = "POST", .url = fake.BaseURL() + "/from", .body = "x"}, sink);
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
      EXPECT_EQ(sent.error().error.text(), c.want);
      EXPECT_EQ(sink.heads, 0);
      EXPECT_EQ(fake.Requests().size(), 1u);
    }
  }
  EXPECT_FALSE(listener.Contacted());
}

// A URL that does not parse, given or redirected to, is refused before anything goes to it, and
// its error hides a password even where the password is what broke it.
TEST(HttpClientTest, URLsThatDoNotParseShowNoPassword) {
  FakePlatform fake;
  const std::string fix =
      R"(invalid user information; percent-encode any "#", "/", "?" or "%" in it)";
  struct Case {
    std::string location, want;
  } cases[] = {
      {"/a%zz", R"(invalid URL "/a%zz": invalid percent escape "%zz")"},
      {"http://u:se#cret-pw@127.0.0.1:9/x", R"(invalid URL "http://xxxxx@127.0.0.1:9/x": )" + fix},
      {"http://u:se/cret-pw@127.0.0.1:9/x", R"(invalid URL "http://xxxxx@127.0.0.1:9/x": )" + fix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    fake.Clear();
    fake.Route("GET", "/from", {.status = 302, .headers = {{"Location", c.location}}});
    RecordingSink sink;
    auto sent = DefaultClient().Send({.method = "GET", .url = fake.BaseURL() + "/from"}, sink);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
    EXPECT_EQ(sent.error().error.text(), "GET " + fake.BaseURL() + "/from: redirect: " + c.want);
    EXPECT_EQ(fake.Requests().size(), 1u);
  }

  RecordingSink sink;
  auto given =
      DefaultClient().Send({.method = "GET", .url = "http://u:se#cret-pw@127.0.0.1:9/x"}, sink);
  ASSERT_FALSE(given.has_value());
  EXPECT_EQ(given.error().stage, FailureStage::kBuild);
  EXPECT_TRUE(
      given.error().error.text().starts_with(R"(invalid URL "http://xxxxx@127.0.0.1:9/x": )"))
      << given.error().error.text();
  for (const char* part : {":se", "cret"}) {
    EXPECT_EQ(given.error().error.text().find(part), std::string::npos)
        << given.error().error.text();
  }
}

// A request's admission check stands before every URL it would reach: a refused first URL sends
// nothing, a refused redirect target is never contacted, and the error names that target
// without its password.
TEST(HttpClientTest, AdmissionCheckBeforeEveryHop) {
  FakePlatform fake;
  support::SilentListener listener;
  const auto admit = [&](const Url& url) -> Status {
    if (url.port == std::to_string(fake.Port())) return {};
    return Fail(Errorf("{} not admitted", url.Authority()));
  };
  const std::string elsewhere = fmt::format("http://u:pw@127.0.0.1:{}/x", listener.Port());
  const std::string refused = fmt::format("127.0.0.1:{} not admitted", listener.Port());
  fake.Route("GET", "/hop", {.status = 302, .headers = {{"Location", "/from"}}});
  fake.Route("GET", "/from", {.status = 307, .headers = {{"Location", elsewhere}}});

  RecordingSink sink;
  auto first = DefaultClient().Send({.method = "GET", .url = elsewhere, .admit = admit}, sink);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().stage, FailureStage::kBuild);
  EXPECT_EQ(first.error().error.text(), refused);

  auto hop =
      DefaultClient().Send({.method = "GET", .url = fake.BaseURL() + "/hop", .admit = admit}, sink);
  ASSERT_FALSE(hop.has_value());
  EXPECT_EQ(hop.error().stage, FailureStage::kTransport);
  EXPECT_EQ(hop.error().error.text(),
            fmt::format(R"(GET {}/from: redirect to "http://xxxxx@127.0.0.1:{}/x": {})",
                        fake.BaseURL(), listener.Port(), refused));
  EXPECT_EQ(sink.heads, 0);
  EXPECT_EQ(fake.Requests().size(), 2u);
  EXPECT_FALSE(listener.Contacted());

  // Admitted all the way, the chain is followed as usual.
  fake.Route("GET", "/from", {.status = 307, .headers = {{"Location", "/end"}}});
  fake.Route("GET", "/end", {.body = "end"});
  auto got =
      Fetch(DefaultClient(), {.method = "GET", .url = fake.BaseURL() + "/hop", .admit = admit});
  ASSERT_TRUE(got) << got.error().error.text();
  EXPECT_EQ(got->body, "end");
}

TEST(HttpClientTest, RedirectLoopStopsAfterTen) {
  FakePlatform fake;
  fake.SetDefault({.status = 307, .body = "", .headers = {{"Location", "/loop"}}});
  RecordingSink sink;
  auto sent =
      DefaultClient().Send({.method = "POST", .url = fake.BaseURL() + "/loop", .body = "b"}, sink);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
  EXPECT_EQ(sent.error().error.text(),
            fmt::format(R"(POST {}/loop: more than 10 redirects)", fake.BaseURL()));
  auto got = fake.Requests();
  EXPECT_EQ(got.size(), 11u);
  for (const auto& r : got) EXPECT_EQ(r.body, "b");
  EXPECT_EQ(sink.heads, 0);
}

TEST(HttpClientTest, RedirectChainOfTenIsFollowed) {
  FakePlatform fake;
  for (int i = 0; i < 10; ++i) {
    fake.Route("GET", fmt::format("/r{}", i),
               {.status = 302, .headers = {{"Location", fmt::format("/r{}", i + 1)}}});
  }
  fake.Route("GET", "/r10", {.status = 200, .body = "end"});
  auto got = Fetch(DefaultClient(), {.method = "GET", .url = fake.BaseURL() + "/r0"});
  ASSERT_TRUE(got) << got.error().error.text();
  EXPECT_EQ(got->body, "end");
  EXPECT_EQ(fake.Requests().size(), 11u);
}

TEST(HttpClientTest, ProxyFromEnvironmentButNeverForLoopback) {
  FakePlatform proxy;
  FakePlatform direct;
  EnvGuard env;
  env.Set("http_proxy", proxy.BaseURL().c_str());
  env.Set("no_proxy", "tolvane-direct.invalid");
  env.Set("NO_PROXY", nullptr);

  BufferSink sink;
  ASSERT_TRUE(DefaultClient().Send({.method = "GET", .url = direct.BaseURL() + "/x"}, sink));
  auto localhost = fmt::format("http://localhost:{}/y", direct.Port());
  ASSERT_TRUE(DefaultClient().Send({.method = "GET", .url = localhost}, sink));
  EXPECT_EQ(direct.Requests().size(), 2u);
  EXPECT_TRUE(proxy.Requests().empty());

  // A remote name goes through the proxy (which answers itself; nothing leaves the host).
  ASSERT_TRUE(
      DefaultClient().Send({.method = "GET", .url = "http://tolvane-remote.invalid/z"}, sink));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Last().path, "http://tolvane-remote.invalid/z");
}

TEST(HttpClientTest, LargeTransfersKeepMemoryFlat) {
  constexpr std::size_t kSize = 96 << 20;
  FakePlatform fake;
  fake.SetMaxRecordedBody(1 << 20);
  fake.Route("GET", "/download", {.stream_bytes = kSize});
  long before = support::PeakResidentKiB();

  PatternReader reader(kSize);
  Request up{.method = "POST", .url = fake.BaseURL() + "/upload"};
  up.body_reader = &reader;
  CountingSink up_sink;
  ASSERT_TRUE(DefaultClient().Send(up, up_sink));
  EXPECT_EQ(fake.Last().body_size, kSize);
  EXPECT_TRUE(fake.Last().body_truncated);

  CountingSink down;
  ASSERT_TRUE(DefaultClient().Send({.method = "GET", .url = fake.BaseURL() + "/download"}, down));
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.bytes, kSize);

  EXPECT_LT(support::PeakResidentKiB() - before, 40 * 1024) << "transfers grew memory";
}

}  // namespace
}  // namespace tolvane::base::http

namespace tolvane::base::http {
namespace {

TEST(HttpFetchTest, ReadsWholeOrCappedBodies) {
  FakePlatform fake;
  const std::string body = Pattern(100 * 1024);
  fake.Route("GET", "/doc", {.status = 200, .body = body, .headers = {{"X-Kind", "doc"}}});
  fake.Route("GET", "/small", {.status = 404, .body = "gone"});
  struct Case {
    std::string path;
    std::size_t cap;
    int want_status;
    std::string want_body;
    bool want_truncated;
  };
  const std::vector<Case> cases = {
      {"/doc", 0, 200, body, false},
      {"/doc", body.size(), 200, body, false},
      {"/doc", 10, 200, body.substr(0, 10), true},
      {"/doc", body.size() - 1, 200, body.substr(0, body.size() - 1), true},
      {"/small", 1 << 20, 404, "gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    auto got = Fetch(DefaultClient(), {.method = "GET", .url = fake.BaseURL() + c.path}, c.cap);
    ASSERT_TRUE(got) << got.error().error.text();
    EXPECT_EQ(got->status, c.want_status);
    EXPECT_EQ(got->body, c.want_body);
    EXPECT_EQ(got->truncated, c.want_truncated);
  }
  auto head = Fetch(DefaultClient(), {.method = "GET", .url = fake.BaseURL() + "/doc"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.Get("x-kind"), "doc");
}

TEST(HttpFetchTest, TransportFailuresKeepTheirStage) {
  auto bad = Fetch(DefaultClient(), {.method = "GET", .url = "http://[::1"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().stage, FailureStage::kBuild);

  FakePlatform fake;
  std::string url = fake.BaseURL() + "/x";
  fake.Stop();
  auto refused = Fetch(DefaultClient(), {.method = "GET", .url = url});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, FailureStage::kTransport);
  EXPECT_EQ(refused.error().status, 0);

  // A body cut off after the head still tells which status it belonged to.
  FakePlatform cut;
  cut.Route("GET", "/cut", {.status = 503, .stream_bytes = 1 << 20, .cut_after_bytes = true});
  auto broken = Fetch(DefaultClient(), {.method = "GET", .url = cut.BaseURL() + "/cut"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().stage, FailureStage::kBody);
  EXPECT_EQ(broken.error().status, 503);
}

// A head may declare far more than ever comes: a body of 1 TiB is not reserved, and the answer
// that breaks off fails as one, with memory to spare.
TEST(HttpFetchTest, DeclaredTebibyteBodyIsNotReserved) {
  FakePlatform fake;
  fake.SetDefault({.body = "{}", .headers = {{"Content-Length", "1099511627776"}}});
  for (std::size_t cap : {std::size_t{0}, std::size_t{1} << 20}) {
    SCOPED_TRACE(cap);
    const long before = support::PeakResidentKiB();
    auto got = Fetch(DefaultClient(), {.method = "GET", .url = fake.BaseURL() + "/huge"}, cap);
    EXPECT_LT(support::PeakResidentKiB() - before, 64 * 1024);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().stage, FailureStage::kBody);
    EXPECT_EQ(got.error().status, 200);
  }
}

TEST(HttpFetchTest, RedirectsFollowedUnlessSwitchedOff) {
  FakePlatform fake;
  fake.Route("POST", "/token",
             {.status = 307, .body = "moved", .headers = {{"Location", "/elsewhere"}}});
  fake.Route("POST", "/elsewhere", {.status = 200, .body = "{\"secret\":1}"});

  auto kept = Fetch(DefaultClient(), {.method = "POST",
                                      .url = fake.BaseURL() + "/token",
                                      .body = "code=c",
                                      .follow_redirects = false});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 307);
  EXPECT_EQ(kept->headers.Get("Location"), "/elsewhere");
  EXPECT_EQ(kept->body, "moved");
  ASSERT_EQ(fake.Requests().size(), 1u);

  fake.Clear();
  auto followed =
      Fetch(DefaultClient(), {.method = "POST", .url = fake.BaseURL() + "/token", .body = "x"});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(fake.Requests().size(), 2u);
}

}  // namespace
}  // namespace tolvane::base::http

namespace tolvane::base::curl {
namespace {

TEST(CurlLoadTest, MissingLibraryIsAClearError) {
  auto st = LoadFrom("libcurl-missing.so.0");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().text().starts_with("load libcurl: libcurl-missing.so.0: "))
      << st.error().text();
  // A library that is not libcurl is refused by what it lacks.
  auto wrong = LoadFrom("libm.so.6");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "load libcurl: libm.so.6 has no curl_global_init");
  EXPECT_TRUE(Load().has_value());
}

}  // namespace
}  // namespace tolvane::base::curl

namespace tolvane::base::http {
namespace {

TEST(HttpDeclaredBodySizeTest, Table) {
  struct Case {
    std::string value;  // empty: no Content-Length
    std::size_t limit;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {"", 100, 0},      {"42", 100, 42},
      {"420", 100, 100}, {"0", 100, 0},
      {"-1", 100, 0},    {" 5", 100, 0},
      {"5x", 100, 0},    {"99999999999999999999999", 100, 0},
      {"1e3", 100, 0},   {"1099511627776", kMaxReservedBodyBytes, kMaxReservedBodyBytes},
  };
  for (const Case& c : cases) {
    ResponseHead head;
    if (!c.value.empty()) head.headers.Set("Content-Length", c.value);
    EXPECT_EQ(DeclaredBodySize(head, c.limit), c.want) << c.value;
  }
}

// What a failed answer puts in its error: trimmed first, then cut, the mark only when cut.
TEST(HttpErrorBodyTextTest, Table) {
  struct Case {
    std::string body;
    std::size_t limit;
    std::string mark;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", 5, "", ""},
      {" \n\t ", 5, "...", ""},
      {"  denied\n", 6, "...", "denied"},
      {"  denied\n", 5, "...", "denie..."},
      {"  denied\n", 5, "", "denie"},
      {"\u3000abc de f  ", 6, "", "abc de"},  // Unicode white space too; inner blanks stay
      {"ab cd  ", 3, "", "ab "},              // the cut keeps what it cuts through
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorBodyText(c.body, c.limit, SecretMask(), c.mark), c.want) << c.body;
  }
  EXPECT_TRUE(IsSuccess(200));
  EXPECT_TRUE(IsSuccess(299));
  EXPECT_FALSE(IsSuccess(199));
  EXPECT_FALSE(IsSuccess(300));
}

}  // namespace
}  // namespace tolvane::base::http

// ---- the whole-request time-out over a redirect chain ----------------------------------------

namespace tolvane::base::http {
namespace {

// Every hop of the chain answers late, but each well within the time-out: only a time-out that
// counts the whole chain ends the request, at about its own length.
constexpr int kHops = 10;
constexpr auto kHopDelay = std::chrono::milliseconds(400);
constexpr auto kTimeout = std::chrono::milliseconds(1000);

TEST(HttpTimeoutTest, ShrinksOverARedirectChain) {
  Router router;
  router.Prefix("/hop/", [](const ServerRequest& req, ResponseWriter& w) {
    std::this_thread::sleep_for(kHopDelay);
    int hop = std::stoi(req.path.substr(5));
    if (hop == kHops) {
      (void)w.Write("end");
      return;
    }
    w.SetStatus(302);
    w.AddHeader("Location", "/hop/" + std::to_string(hop + 1));
  });
  auto server = Server::Listen("127.0.0.1:0", std::move(router));
  ASSERT_TRUE(server) << server.error().text();
  const std::string base = "http://" + (*server)->Address();

  RecordingSink sink;
  const auto start = std::chrono::steady_clock::now();
  auto sent =
      DefaultClient().Send({.method = "GET", .url = base + "/hop/0", .timeout = kTimeout}, sink);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sent.has_value()) << "the chain takes " << kHops * kHopDelay.count() << " ms";
  EXPECT_EQ(sent.error().stage, FailureStage::kTransport);
  const std::string& text = sent.error().error.text();
  EXPECT_TRUE(text.starts_with("GET " + base + "/hop/")) << text;
  EXPECT_TRUE(text.ends_with(": timed out after " + FormatDuration(kTimeout))) << text;
  EXPECT_GE(took, kTimeout - std::chrono::milliseconds(50));
  EXPECT_LT(took, 2 * kTimeout) << "ends at about the time-out, not a time-out per hop";
  EXPECT_EQ(sink.heads, 0);
}

// Bodies above and below the size at which the buffer asks for huge pages and maps its pages
// ahead of the copy, reserved as declared, short of the body, past it, or not at all: the bytes
// come out as they went in, and the buffer starts afresh once they are taken.
TEST(HttpBodyBufferTest, KeepsEveryByte) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::size_t reserve;
    std::size_t size;
    std::size_t chunk;
  };
  const std::vector<Case> cases = {
      {"small, undeclared", 0, 100, 7},
      {"small, declared", 100, 100, 64 << 10},
      {"large, declared", 6 * kMiB + 7, 6 * kMiB + 7, 64 << 10},
      {"large, undeclared: grows past the huge-page size", 0, 5 * kMiB + 3, 64 << 10},
      {"declared short: a large buffer grows", 3 * kMiB, 9 * kMiB + 1, 64 << 10},
      {"declared long", 16 * kMiB, 3 * kMiB + 5, 4093},
      {"one piece larger than the mapping step", 12 * kMiB, 12 * kMiB, 12 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = Pattern(c.size);
    BodyBuffer buffer;
    for (int round = 0; round < 2; ++round) {
      buffer.Reserve(c.reserve);
      for (std::size_t at = 0; at < want.size(); at += c.chunk) {
        buffer.Append(std::string_view(want).substr(at, c.chunk));
      }
      ASSERT_EQ(buffer.size(), want.size());
      ASSERT_TRUE(buffer.view() == want) << "round " << round;
      const std::string got = buffer.Take();
      ASSERT_TRUE(got == want) << "round " << round;
      EXPECT_EQ(buffer.size(), 0u);
    }
  }
}

// A length the body never fills (a lying or hostile head) is reserved, but memory is claimed only
// for what arrives and a short step past it.
TEST(HttpBodyBufferTest, MapsNoFurtherThanTheBodyReaches) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  BodyBuffer buffer;
  buffer.Reserve(kMaxReservedBodyBytes);
  buffer.Append(Pattern(100 << 10));
  // The pages of the reservation that are resident, counted page by page.
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.view().data()) & ~(page - 1);
  std::vector<unsigned char> resident(kMaxReservedBodyBytes / page);
  ASSERT_EQ(::mincore(reinterpret_cast<void*>(start), resident.size() * page, resident.data()), 0)
      << std::strerror(errno);
  const auto in_memory = static_cast<std::size_t>(
      std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
  EXPECT_LT(in_memory * page, std::size_t{16} << 20)
      << "of a " << (kMaxReservedBodyBytes >> 20) << " MiB reservation";
  EXPECT_TRUE(buffer.view() == Pattern(100 << 10));
}

}  // namespace
}  // namespace tolvane::base::http
