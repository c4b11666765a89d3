#include "oauth/callback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/text.h"
#include "fakes/raw_conn.h"
#include "support/fake_programs.h"

namespace tolvane::oauth {
namespace {

using fakes::RawConn;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = "Authorization received. You can return to the terminal.\n";
constexpr const char* kState = "state-123";

std::unique_ptr<CallbackServer> MustStart(const std::string& redirect_url) {
  auto server = StartCallbackServer(redirect_url);
  EXPECT_TRUE(server) << server.error().text();
  return server ? std::move(*server) : nullptr;
}

// One GET to the server, as a browser would send it.
base::http::BufferedResponse Get(const CallbackServer& server, const std::string& target) {
  auto got = base::http::Fetch(base::http::DefaultClient(),
                               {.method = "GET", .url = "http://" + server.Address() + target});
  EXPECT_TRUE(got) << target << ": " << got.error().error.text();
  return got ? *got : base::http::BufferedResponse{};
}

void ExpectPage(const base::http::BufferedResponse& r) {
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, kPage);
}

TEST(CallbackServerTest, StartFailures) {
  auto taken = MustStart("http://127.0.0.1:0/callback");
  ASSERT_TRUE(taken);
  const std::string in_use = taken->Address();
  const std::string loopback_only = "is not a loopback address; use 127.0.0.1, [::1] or localhost";
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"https://127.0.0.1:8000/callback", "redirect url must use http"},
      {"ftp://127.0.0.1:8000/callback", "redirect url must use http"},
      {"//127.0.0.1:8000/callback", "redirect url must use http"},
      {"127.0.0.1:8000/callback",
       R"(parse redirect url: invalid URL "127.0.0.1:8000/callback": colon in the first segment )"
       R"(of a relative path)"},
      {"http://[::1", R"(parse redirect url: invalid URL "http://[::1": IPv6 host without its )"
                      R"(closing "]")"},
      // A callback listens on a host and port: user information means nothing there.
      {"http://user:pw@127.0.0.1:8000/callback",
       R"(redirect url "http://xxxxx@127.0.0.1:8000/callback" carries user information; give )"
       "only a host and port"},
      {"http://example.com:8000/callback", R"(redirect url host "example.com" )" + loopback_only},
      {"http://0.0.0.0:8000/callback", R"(redirect url host "0.0.0.0" )" + loopback_only},
      {"http://:8000/callback", R"(redirect url host "" )" + loopback_only},
      {"http://127.0.0.1/callback",
       R"(listen on redirect host 127.0.0.1: address "127.0.0.1" has no port)"},
      {"http://" + in_use + "/callback",
       "listen on redirect host " + in_use + ": bind: address already in use"},
  };
  for (const Case& c : cases) {
    auto got = StartCallbackServer(c.url);
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error().text(), c.error) << c.url;
  }
}

TEST(CallbackServerTest, TheExpectedStateEndsTheWaitWithTheFirstCode) {
  auto server = MustStart("HTTP://127.0.0.1:0/callback?ignored=1#also");
  ASSERT_TRUE(server);
  const int port = fakes::AddressPort(server->Address());
  ExpectPage(Get(*server, "/callback?code=first&state=state-123&code=second&x=%zz"));

  auto start = Clock::now();
  auto code = server->Wait(std::chrono::seconds(5), kState);
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, "first");
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  EXPECT_TRUE(fakes::PortFree(port)) << "the server is shut down before Wait returns";
  server->Close();  // a second close does nothing
}

TEST(CallbackServerTest, ListensOnEveryLoopbackForm) {
  for (const std::string host : {"127.0.0.1", "127.0.0.2", "localhost", "LOCALHOST", "[::1]"}) {
    SCOPED_TRACE(host);
    auto server = StartCallbackServer("http://" + host + ":0/cb");
    if (!server && host == "[::1]" &&
        server.error().text().find("cannot assign requested address") != std::string::npos) {
      continue;  // no IPv6 loopback on this machine
    }
    ASSERT_TRUE(server) << server.error().text();
    ExpectPage(Get(**server, "/cb?code=c&state=state-123"));
    auto code = (*server)->Wait(std::chrono::seconds(5), kState);
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, "c");
  }
}

TEST(CallbackServerTest, OnlyTheExpectedStateIsChecked) {
  struct Case {
    std::string query;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"error=access_denied&code=c&state=state-123", "authorization failed: access_denied"},
      {"error=x%20y&state=state-123", "authorization failed: x y"},
      {"state=state-123", "authorization callback missing code"},
      {"code=&state=state-123", "authorization callback missing code"},
  };
  for (const Case& c : cases) {
    auto server = MustStart("http://127.0.0.1:0/callback");
    ASSERT_TRUE(server);
    ExpectPage(Get(*server, "/callback?" + c.query));
    auto got = server->Wait(std::chrono::seconds(5), kState);
    ASSERT_FALSE(got) << c.query;
    EXPECT_EQ(got.error().text(), c.error) << c.query;
  }
}

TEST(CallbackServerTest, OtherStatesAndPathsCannotEndTheLogin) {
  auto server = MustStart("http://127.0.0.1:0/callback");
  ASSERT_TRUE(server);
  std::vector<base::http::BufferedResponse> answers;
  // A local page or process that knows the port but not the state, then the real browser.
  std::thread sender([&] {
    for (const char* target :
         {"/callback?error=access_denied&state=guess", "/callback?code=evil",
          "/callback?code=evil&state=STATE-123", "/favicon.ico",
          "/callback/x?code=evil&state=state-123", "/callback?code=real&state=state-123"}) {
      answers.push_back(Get(*server, target));
    }
  });
  auto code = server->Wait(std::chrono::seconds(10), kState);
  sender.join();
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, "real");
  ASSERT_EQ(answers.size(), 6u);
  for (std::size_t i : {0u, 1u, 2u, 5u}) ExpectPage(answers[i]);
  for (std::size_t i : {3u, 4u}) {
    EXPECT_EQ(answers[i].status, 404);
    EXPECT_EQ(answers[i].body, "404 page not found\n");
  }
}

TEST(CallbackServerTest, WithoutAPathEveryRequestIsACallback) {
  auto server = MustStart("http://localhost:0");
  ASSERT_TRUE(server);
  ExpectPage(Get(*server, "/favicon.ico"));
  std::thread sender([&] { ExpectPage(Get(*server, "/anything/at/all?state=state-123&code=c")); });
  auto code = server->Wait(std::chrono::seconds(5), kState);
  sender.join();
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, "c");
}

TEST(CallbackServerTest, TimeOutFreesThePort) {
  auto server = MustStart("http://127.0.0.1:0/callback");
  ASSERT_TRUE(server);
  const int port = fakes::AddressPort(server->Address());
  ExpectPage(Get(*server, "/callback?code=c&state=wrong"));
  auto start = Clock::now();
  auto got = server->Wait(milliseconds(300), kState);
  auto took = Clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "authorization cancelled or timed out: timed out after 300ms waiting for the "
            "authorization");
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(1500));
  EXPECT_TRUE(fakes::PortFree(port));
  // A new login listens on the same address.
  auto again = StartCallbackServer("http://127.0.0.1:" + std::to_string(port) + "/callback");
  EXPECT_TRUE(again) << again.error().text();

  auto expired = MustStart("http://127.0.0.1:0/callback");
  ASSERT_TRUE(expired);
  auto zero = expired->Wait(base::Duration::zero(), kState);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text(),
            "authorization cancelled or timed out: timed out after 0s waiting for the "
            "authorization");
}

TEST(CallbackServerTest, KeptAliveAndSilentConnectionsDoNotDelayTheLogin) {
  auto server = MustStart("http://127.0.0.1:0/callback");
  ASSERT_TRUE(server);
  const int port = fakes::AddressPort(server->Address());
  RawConn silent(port);
  RawConn browser(port);
  ASSERT_TRUE(
      browser.Send("GET /callback?code=c1&state=state-123 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Connection: keep-alive\r\n\r\n"));
  auto page = browser.ReadResponse();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with("HTTP/1.1 200 OK\r\n")) << *page;
  EXPECT_TRUE(page->ends_with(kPage));

  auto start = Clock::now();
  auto code = server->Wait(std::chrono::seconds(5), kState);
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, "c1");
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  EXPECT_TRUE(fakes::PortFree(port));
  // The browser's favicon request on the kept connection finds it closed.
  browser.Send("GET /favicon.ico HTTP/1.1\r\nReferer: http://127.0.0.1/callback?code=c1\r\n\r\n");
  EXPECT_TRUE(browser.ClosedWithin(milliseconds(1000)));
  EXPECT_TRUE(silent.ClosedWithin(milliseconds(1000)));
}

TEST(CallbackServerTest, AHalfSentRequestHoldsTheShutdownNoLongerThanTwoSeconds) {
  auto server = MustStart("http://127.0.0.1:0/callback");
  ASSERT_TRUE(server);
  const int port = fakes::AddressPort(server->Address());
  RawConn slow(port);
  ASSERT_TRUE(slow.Send("GET /callback?code=x&state=state-123 HTTP/1.1\r\nHost: 127"));
  ExpectPage(Get(*server, "/callback?code=c2&state=state-123"));
  auto start = Clock::now();
  auto code = server->Wait(std::chrono::seconds(5), kState);
  auto took = Clock::now() - start;
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "c2");
  EXPECT_LT(took, milliseconds(2500));
  EXPECT_TRUE(fakes::PortFree(port));
  EXPECT_TRUE(slow.ClosedWithin(milliseconds(1000)));
}

TEST(CallbackServerTest, MalformedAndOversizedRequestsAreRefusedAndTheLoginGoesOn) {
  auto server = MustStart("http://127.0.0.1:0/callback");
  ASSERT_TRUE(server);
  const int port = fakes::AddressPort(server->Address());
  const std::vector<std::string> requests = {
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 tls hello\r\n\r\n", 25),
      "GET /callback?code=evil&state=state-123\r\n\r\n",
      "GET /callback?code=evil&state=state-123 HTTP/1.1\r\nBroken header\r\n\r\n",
      "GET /callback?code=evil&state=state-123 HTTP/1.1\r\nX-Big: " + std::string(2 << 20, 'a') +
          "\r\n\r\n",
      "GET /" + std::string(2 << 20, 'a') + " HTTP/1.1\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 50));
    RawConn conn(port);
    conn.Send(request);
    auto got = conn.ReadResponse();
    if (got) {
      EXPECT_TRUE(got->starts_with("HTTP/1.1 400 Bad Request\r\n")) << *got;
    }
    EXPECT_TRUE(conn.ClosedWithin(milliseconds(2000)));
  }
  ExpectPage(Get(*server, "/callback?code=good&state=state-123"));
  auto code = server->Wait(std::chrono::seconds(5), kState);
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, "good");
}

TEST(CallbackServerTest, AHandlerWaitingOnTheFullQueueDoesNotHoldTheShutdown) {
  auto server = MustStart("http://127.0.0.1:0/callback");
  ASSERT_TRUE(server);
  const int port = fakes::AddressPort(server->Address());
  // The first callback fills the one slot; the second waits for it in its handler.
  ExpectPage(Get(*server, "/callback?code=a&state=x"));
  RawConn waiting(port);
  ASSERT_TRUE(waiting.Send("GET /callback?code=b&state=y HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(waiting.ReadResponse(milliseconds(200))) << "the handler answers after queueing";

  auto start = Clock::now();
  server->Close();
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_TRUE(fakes::PortFree(port));
  auto late = waiting.ReadResponse(milliseconds(1000));
  if (late) {
    EXPECT_TRUE(late->ends_with(kPage));
  }
  EXPECT_TRUE(waiting.ClosedWithin(milliseconds(1000)));

  auto after = server->Wait(std::chrono::seconds(5), "x");
  EXPECT_FALSE(after) << "what nobody took is dropped with the server";
}

// ---- browser launcher ---------------------------------------------------------------------------

namespace fs = std::filesystem;

// Runs each test with PATH naming a fresh directory that holds a fake URL opener.
class OpenBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string out = programs_.Join("opened");
    programs_.Add("xdg-open", "printf '%s|' \"$#\" \"$@\" > '" + out + ".tmp'\nmv '" + out +
                                  ".tmp' '" + out + "'\nexit 4");
  }

  std::optional<std::string> Opened() {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (std::ifstream in(programs_.Join("opened")); in) {
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return std::nullopt;
  }

  support::FakePrograms programs_;
};

#ifndef __APPLE__
TEST_F(OpenBrowserTest, OpensAbsoluteWebUrlsWithTheDesktopOpener) {
  const std::string url = "https://as.example/authorize?a=1&b=x+y;$(id)`id`";
  ASSERT_TRUE(OpenBrowser(url));
  auto opened = Opened();
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "1|" + url + "|");
}

TEST_F(OpenBrowserTest, RefusesEverythingElse) {
  for (const std::string url :
       {"file:///etc/passwd", "javascript:alert(1)", "/relative/path", "", "--help", "-x",
        "http://", "https:///no-host", "mailto:a@b.example", "HTTPS//as.example"}) {
    auto got = OpenBrowser(url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().text(), "refusing to open " + base::Quote(url) +
                                      " in the browser; only absolute http and https urls are "
                                      "opened");
  }
  EXPECT_FALSE(fs::exists(programs_.Join("opened")));
}

TEST_F(OpenBrowserTest, AMissingOpenerIsTheOnlyFailure) {
  fs::remove(programs_.Join("xdg-open"));
  ::setenv("PATH", programs_.dir().c_str(), 1);
  auto got = OpenBrowser("http://127.0.0.1:8000/x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), R"(no executable "xdg-open" in PATH)");
}
#endif

}  // namespace
}  // namespace tolvane::oauth
